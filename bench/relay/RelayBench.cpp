// One relay switch (the data register of $378 crossing 255, as the bell writes
// it) through the port connection, per kind:
//   BM_SwitchOverFakeCalls/<kind>  the program's own path, down to fake device
//                                  calls that only record (hid, lcus, dtr, rts, gpio)
//   BM_SwitchLcusOverPty           the LCUS board's four bytes written and drained
//                                  into a real pty whose far end a thread reads
// Each iteration is one switch, alternately on and off.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
