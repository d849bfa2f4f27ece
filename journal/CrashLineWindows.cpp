#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <cstdio>

#include "journal/Journal.h"
#include "journal/WriteAll.h"

namespace tilora::journal {

// The crash line on Windows: an exception no one handles (the unhandled
// exception filter) or abort() (SIGABRT, which the C library raises and no
// exception filter sees). Everything the handlers need is prepared before.
namespace {

int crashFile = -1;
bool crashStderr = false;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = SIG_DFL;

// "2026-12-14 08:00:00.004 аварийное завершение: <what>" to the journal's sinks.
void WriteCrashLine(const char* what) {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  char line[160];
  const int stamp = std::snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth, t.wDay,
                                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  const int length = stamp + std::snprintf(line + stamp, sizeof line - stamp, "аварийное завершение: %s\n", what);
  if (crashFile >= 0) WriteAll(crashFile, line, static_cast<std::size_t>(length));
  if (crashStderr) {
    WriteAll(STDERR_FILENO, "<2>", 3);
    WriteAll(STDERR_FILENO, line + stamp, static_cast<std::size_t>(length - stamp));
  }
}

// Then the filter that was there before (the bell line's guard, which lowers
// the line), and the system's own handling: the process ends as it would have.
LONG WINAPI OnException(EXCEPTION_POINTERS* info) {
  char what[48];
  std::snprintf(what, sizeof what, "исключение 0x%08lX",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
  WriteCrashLine(what);
  return previousFilter != nullptr ? previousFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
  WriteCrashLine("сигнал 22 (SIGABRT)");
  ::signal(signal, previousAbort);
  ::raise(signal);
}

}  // namespace

void WriteLineOnCrash(const Journal& journal) {
  crashFile = journal.FileDescriptor();
  crashStderr = journal.CopiesToStandardError();
  previousFilter = ::SetUnhandledExceptionFilter(OnException);
  previousAbort = ::signal(SIGABRT, OnAbort);
}

}  // namespace tilora::journal
