// The far end of a serial relay board for tests: opens a pty pair, prints the
// device path of its terminal side on standard output, then records every byte
// the program under test writes there, one line per read:
//   <CLOCK_REALTIME seconds.nanoseconds> <bytes in hex>
// into FILE, until SIGTERM or SIGINT (after reading what is left), or SECONDS
// have passed.
//
//   pty_recorder FILE SECONDS

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t stop = 0;
extern "C" void Stop(int) { stop = 1; }

double Now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE SECONDS\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  const double limit = std::atof(argv[2]);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (out == nullptr || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("pty_recorder");
    return 1;
  }
  const char* name = ptsname(master);
  // Held open here too, so the master never reads EIO between the program's opens.
  const int terminal = open(name, O_RDWR | O_NOCTTY);
  if (terminal < 0) {
    std::perror(name);
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = Stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::printf("%s\n", name);
  std::fflush(stdout);

  const double end = Now(CLOCK_MONOTONIC) + limit;
  while (Now(CLOCK_MONOTONIC) < end) {
    // Once told to stop, it still records what the program wrote before it
    // went, and ends when the pty has nothing more to read.
    const bool stopping = stop;
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, stopping ? 0 : 100) <= 0) {
      if (stopping) break;
      continue;
    }
    unsigned char bytes[256];
    const ssize_t n = read(master, bytes, sizeof bytes);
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
  close(terminal);
  close(master);
  return 0;
}
