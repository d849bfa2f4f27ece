#include "tools/ToolConsole.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace tilora::tools {
namespace {

volatile std::sig_atomic_t caughtSignal = 0;
extern "C" void NoteSignal(int signal) { caughtSignal = signal; }

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
  return signals;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

// Not blocked yet: opening a port that another program holds waits for it,
// and Ctrl+C must still end that wait.
void NoteStopRequests() {
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

int NotedStopRequest() { return caughtSignal; }

int HoldStopRequests() {
  const sigset_t signals = StopSignals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  if (caughtSignal != 0) return caughtSignal;
  return WaitForStopRequest(std::chrono::milliseconds(0));
}

int WaitForStopRequest(std::chrono::milliseconds timeout) {
  const sigset_t signals = StopSignals();
  const timespec wait{static_cast<time_t>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000) * 1'000'000};
  // EAGAIN: the time is up; EINTR: another signal was handled.
  return std::max(0, sigtimedwait(&signals, nullptr, &wait));
}

void StopRequestsDone() {}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

const char* NotReadyHint(std::uint32_t code) {
  switch (code) {
    case 2: return "порт не найден (загружен ли модуль ppdev: sudo modprobe ppdev)";
    case 5: return "нет доступа к порту (пользователь должен быть в группе lp)";
    case 170: return "порт занят другой программой (уже работает tilora или tilora-lpt?)";
    default: return nullptr;
  }
}

// The window program starts with the session through the systemd user unit.
int Autostart(const std::vector<std::string>&) {
  std::fprintf(stderr,
               "tilora-lpt: autostart - только для Windows; здесь программу запускает пользовательская служба: "
               "systemctl --user enable --now tilora.service\n");
  return 2;
}

}  // namespace tilora::tools
