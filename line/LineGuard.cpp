#include "line/LineGuard.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>

namespace tilora::lpt {
namespace {

std::atomic<Platform*> armed{nullptr};
std::atomic<bool> installed{false};

void LowerOnce() noexcept {
  // Whoever comes first lowers; a crash inside the exit hook does not repeat it.
  if (Platform* platform = armed.exchange(nullptr)) platform->EmergencyLineOff();
}

extern "C" void OnFatalSignal(int signal) {
  LowerOnce();
  // SA_RESETHAND has put the default action back: the signal, raised again,
  // ends the process as it would have without this handler.
  ::raise(signal);
}

extern "C" void OnExit() { LowerOnce(); }

void Catch(int signal) {
  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void LineGuard::Install() {
  if (installed.exchange(true)) return;
  // A stack overflow leaves no stack for the handler: give it one of its own.
  static char alternateStack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  ::sigaltstack(&stack, nullptr);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) Catch(signal);
  std::atexit(OnExit);
}

void LineGuard::Arm(Platform& platform) { armed.store(&platform); }

void LineGuard::Disarm() { armed.store(nullptr); }

void LineGuard::CoverTerminationSignals() {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) Catch(signal);
}

}  // namespace tilora::lpt
