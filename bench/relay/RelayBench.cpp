// One relay switch (the data register of $378 crossing 255, as the bell writes
// it) through the port connection, per kind:
//   BM_SwitchOverFakeCalls/<kind>  the program's own path, down to fake device
//                                  calls that only record (hid, lcus, dtr, rts, gpio)
//   BM_SwitchLcusOverPty           the LCUS board's four bytes written and drained
//                                  into a real pty whose far end a thread reads
// Each iteration is one switch, alternately on and off.
//   BM_WriteWhileBoardMissing      the tick's write of 255 while the board is away
//                                  and a search was made less than a second ago:
//                                  what a missing board costs the 10 ms tick
//   BM_ReplugLcusOverPty           a board that comes back: the time from a new
//                                  pty appearing behind the board's link until its
//                                  "on" arrives there, the platform polled once a
//                                  second by a thread as the window's timer does,
//                                  the return at a random phase of that second

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <memory>
#include <string>
#include <thread>

#include "lpt/LptPortConnection.h"
#include "relay/Relay.h"
#include "relay/RelayPlatform.h"
#include "tests/fakes/FakeDeviceCalls.h"

namespace {

using namespace tilora::lpt;

using namespace tilora::relay;

const char* const Specs[] = {"hid:/dev/hidraw0", "lcus", "dtr", "rts", "gpio:GPIO17"};

void Switch(benchmark::State& state, TLptPortConnection& connection) {
  bool on = false;
  for (auto _ : state) {
    on = !on;
    if (!connection.WritePort(PortCode378, RegData, on ? LineHigh : LineLow)) {
      state.SkipWithError("the switch failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SwitchOverFakeCalls(benchmark::State& state) {
  const std::string text = Specs[state.range(0)];
  state.SetLabel(text.substr(0, text.find(':')));
  RelaySpec choice;
  std::string error;
  ParseRelaySpec(text, choice, error);
  FakeDeviceCalls calls;
  RelayPlatform platform(MakeRelay(choice, calls, std::make_unique<FakeGpioCalls>(calls.log), "/nonexistent"));
  TLptPortConnection connection(platform);
  // The record grows by a line or two per switch; cleared outside the timing.
  bool on = false;
  for (auto _ : state) {
    on = !on;
    connection.WritePort(PortCode378, RegData, on ? LineHigh : LineLow);
    if (calls.log.size() > (1 << 19)) {
      state.PauseTiming();
      calls.log.clear();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwitchOverFakeCalls)->DenseRange(0, 4);

void BM_SwitchLcusOverPty(benchmark::State& state) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  RelaySpec choice;
  std::string error;
  ParseRelaySpec(std::string("lcus:") + ptsname(master), choice, error);
  std::atomic<bool> done{false};
  std::thread reader([&] {  // the board's side: takes every byte
    char bytes[256];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(master, bytes, sizeof bytes) < 0) break;
    }
  });
  {
    RelayPlatform platform(MakeSystemRelay(choice));
    TLptPortConnection connection(platform);
    if (!connection.IsReady())
      state.SkipWithError("the pty did not open as a board");
    else
      Switch(state, connection);
  }
  done = true;
  reader.join();
  close(master);
}
BENCHMARK(BM_SwitchLcusOverPty)->UseRealTime();

void BM_WriteWhileBoardMissing(benchmark::State& state) {
  RelaySpec choice;
  std::string error;
  ParseRelaySpec("lcus:/dev/serial/by-id/usb-1a86-port0", choice, error);
  FakeDeviceCalls calls;
  std::int64_t nowMs = 1'000'000;  // stands still: no search falls due
  RelayPlatform platform(MakeRelay(choice, calls, nullptr, "/nonexistent"), [](const std::string&) {},
                         [&nowMs] { return nowMs; });
  TLptPortConnection connection(platform);
  calls.Unplug("/dev/serial/by-id/usb-1a86-port0");
  platform.Poll();  // finds it gone, searches once
  const std::size_t calls0 = calls.log.size();
  for (auto _ : state) benchmark::DoNotOptimize(connection.WritePort(PortCode378, RegData, LineHigh));
  if (calls.log.size() != calls0) state.SkipWithError("a write reached the device calls");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteWhileBoardMissing);

// A pty pair standing in for a serial board, its terminal side named by a link.
struct PtyBoard {
  int master = -1;
  int terminal = -1;
  bool Plug(const std::string& link) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    const std::string name = ptsname(master);
    terminal = open(name.c_str(), O_RDWR | O_NOCTTY);  // keeps the master from reading EIO
    const std::string fresh = link + ".new";
    unlink(fresh.c_str());
    return terminal >= 0 && symlink(name.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
  }
  void Unplug(const std::string& link) {
    unlink(link.c_str());
    if (terminal >= 0) close(terminal);
    if (master >= 0) close(master);
    master = terminal = -1;
  }
  // Waits up to `limit` for the LCUS "on" command; true when it came.
  bool AwaitOn(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::string seen;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      unsigned char bytes[64];
      const ssize_t n = read(master, bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) seen += static_cast<char>(bytes[i]);
      if (seen.find("\xA0\x01\x01\xA2") != std::string::npos) return true;
    }
    return false;
  }
};

void BM_ReplugLcusOverPty(benchmark::State& state) {
  char folder[] = "/tmp/tilora-replug-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string link = std::string(folder) + "/usb-1a86_USB_Serial-if00-port0";
  std::mt19937 random(12345);
  double worstMs = 0;
  for (auto _ : state) {
    PtyBoard board;
    if (!board.Plug(link)) {
      state.SkipWithError("no pty");
      break;
    }
    struct Events final : LineEvents {
      std::atomic<int> lost{0};
      void LineLost(const std::string&) override { ++lost; }
      void LineBack(const std::string&, double, bool) override {}
    } events;
    RelaySpec choice;
    std::string error;
    ParseRelaySpec("lcus:" + link, choice, error);
    RelayPlatform platform(MakeSystemRelay(choice), [](const std::string&) {});
    platform.SetLineEvents(&events);
    TLptPortConnection connection(platform);
    if (!connection.IsReady() || !connection.WritePort(PortCode378, RegData, LineHigh)) {
      state.SkipWithError("the pty did not open as a board");
      break;
    }
    std::atomic<bool> done{false};
    std::thread timer([&] {  // the window's one-second timer: from here on the only caller
      auto next = std::chrono::steady_clock::now();
      while (!done) {
        next += std::chrono::seconds(1);
        while (!done && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!done) platform.Poll();
      }
    });
    board.Unplug(link);
    while (events.lost == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(random)));
    const auto plugged = std::chrono::steady_clock::now();
    const bool rang = board.Plug(link) && board.AwaitOn(std::chrono::seconds(3));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - plugged).count();
    done = true;
    timer.join();
    board.Unplug(link);
    if (!rang) {
      state.SkipWithError("the board did not ring again within 3 s");
      break;
    }
    worstMs = std::max(worstMs, ms);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worstMs;
  rmdir(folder);
}
BENCHMARK(BM_ReplugLcusOverPty)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
