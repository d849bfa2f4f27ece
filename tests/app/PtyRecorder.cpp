// The far end of a serial relay board for tests: opens a pty pair, prints the
// device path of its terminal side on standard output, then records every byte
// the program under test writes there, one line per read:
//   <CLOCK_REALTIME seconds.nanoseconds> <bytes in hex>
// into FILE, until SIGTERM or SIGINT (after reading what is left), or SECONDS
// have passed.
//
//   pty_recorder FILE SECONDS [LINK]
//
// With LINK, a symbolic link LINK names the terminal side (as udev's
// /dev/serial/by-id/... names a USB serial board), and the board can be
// unplugged and plugged in again: SIGUSR1 closes the pair (the program's
// descriptor is hung up, as for a board that dropped off the bus) and removes
// the link; SIGUSR2 opens a new pair and points the link at it. Each is a line
// in FILE: "<seconds> unplugged", "<seconds> plugged /dev/pts/N".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;
volatile sig_atomic_t unplug = 0;
volatile sig_atomic_t plug = 0;
extern "C" void Stop(int) { stop = 1; }
extern "C" void Unplug(int) { unplug = 1; }
extern "C" void Plug(int) { plug = 1; }

double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

struct Pair {
  int master = -1;
  int terminal = -1;  // held open here too, so the master never reads EIO between the program's opens
  std::string name;
};

bool OpenPair(Pair& pair) {
  pair.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pair.master < 0 || grantpt(pair.master) != 0 || unlockpt(pair.master) != 0) return false;
  pair.name = ptsname(pair.master);
  pair.terminal = open(pair.name.c_str(), O_RDWR | O_NOCTTY);
  return pair.terminal >= 0;
}

void ClosePair(Pair& pair) {
  if (pair.terminal >= 0) close(pair.terminal);
  if (pair.master >= 0) close(pair.master);
  pair = {};
}

// Points `link` at `target`, replacing what it named in one step.
bool PointLink(const std::string& link, const std::string& target) {
  const std::string fresh = link + ".new";
  unlink(fresh.c_str());
  return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s FILE SECONDS [LINK]\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  const double limit = std::atof(argv[2]);
  const std::string link = argc == 4 ? argv[3] : "";
  Pair pair;
  if (out == nullptr || !OpenPair(pair) || (!link.empty() && !PointLink(link, pair.name))) {
    std::perror("pty_recorder");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = Unplug;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = Plug;
  sigaction(SIGUSR2, &action, nullptr);
  std::printf("%s\n", pair.name.c_str());
  std::fflush(stdout);

  const double end = Now(CLOCK_MONOTONIC) + limit;
  while (Now(CLOCK_MONOTONIC) < end) {
    // Once told to stop, it still records what the program wrote before it
    // went, and ends when the pty has nothing more to read.
    const bool stopping = stop;
    if (unplug && !link.empty()) {
      unplug = 0;
      unlink(link.c_str());
      ClosePair(pair);
      std::fprintf(out, "%.6f unplugged\n", Now(CLOCK_REALTIME));
      std::fflush(out);
    }
    if (plug && !link.empty() && pair.master < 0) {
      plug = 0;
      if (!OpenPair(pair) || !PointLink(link, pair.name)) {
        std::perror("pty_recorder");
        return 1;
      }
      std::fprintf(out, "%.6f plugged %s\n", Now(CLOCK_REALTIME), pair.name.c_str());
      std::fflush(out);
    }
    if (pair.master < 0) {
      if (stopping) break;
      usleep(10'000);
      continue;
    }
    pollfd p{pair.master, POLLIN, 0};
    if (poll(&p, 1, stopping ? 0 : 10) <= 0) {
      if (stopping) break;
      continue;
    }
    unsigned char bytes[256];
    const ssize_t n = read(pair.master, bytes, sizeof bytes);
    const double at = Now(CLOCK_REALTIME);
    if (n <= 0) {
      if (stopping) break;
      continue;
    }
    std::fprintf(out, "%.6f", at);
    for (ssize_t i = 0; i < n; ++i) std::fprintf(out, " %02X", bytes[i]);
    std::fprintf(out, "\n");
    std::fflush(out);
  }
  std::fclose(out);
  ClosePair(pair);
  if (!link.empty()) unlink(link.c_str());
  return 0;
}
