#include "line/LineGuard.h"

#include <signal.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace tilora::lpt {
namespace {

// On Windows the crashes are exceptions that no one handles (the unhandled
// exception filter, which then lets the system end the process as it would
// have) and abort() (SIGABRT, which no filter sees); the ends of the console
// come as control events on a thread of their own.
std::atomic<Platform*> armed{nullptr};
std::atomic<bool> installed{false};
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;

void LowerOnce() noexcept {
  // Whoever comes first lowers; a crash inside the exit hook does not repeat it.
  if (Platform* platform = armed.exchange(nullptr)) platform->EmergencyLineOff();
}

LONG WINAPI OnException(EXCEPTION_POINTERS* info) {
  LowerOnce();
  return previousFilter != nullptr ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
  LowerOnce();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void OnExit() { LowerOnce(); }

// Lowers, then lets the next handler, in the end the system's, end the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
  LowerOnce();
  return FALSE;
}

}  // namespace

void LineGuard::Install() {
  if (installed.exchange(true)) return;
  // A stack overflow leaves the filter only this much stack to run on.
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
  previousFilter = ::SetUnhandledExceptionFilter(OnException);
  ::signal(SIGABRT, OnAbort);
  std::atexit(OnExit);
}

void LineGuard::Arm(Platform& platform) { armed.store(&platform); }

void LineGuard::Disarm() { armed.store(nullptr); }

void LineGuard::CoverTerminationSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace tilora::lpt
