#include <signal.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "journal/Journal.h"
#include "journal/WriteAll.h"

namespace tilora::journal {

// The crash line on Windows: an exception no one handles (the unhandled
// exception filter) or abort() (SIGABRT, which the C library raises and no
// exception filter sees). Everything the handlers need is prepared before.
namespace {

// Read when the crash comes: the file may be opened after the handler is installed.
std::atomic<const Journal*> crashJournal = nullptr;
bool crashStderr = false;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
void (*previousAbort)(int) = SIG_DFL;

// "2026-12-14 08:00:00.004 аварийное завершение: <what>" to the journal's sinks.
void WriteCrashLine(const char* what) {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  // Led by a line end when the file ends in part of a line, so that the crash
  // line stands whole on a line of its own.
  char text[161];
  text[0] = '\n';
  char* const line = text + 1;
  const int stamp = std::snprintf(line, sizeof text - 1, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", t.wYear, t.wMonth,
                                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  const int length = stamp + std::snprintf(line + stamp, sizeof text - 1 - stamp, "аварийное завершение: %s\n", what);
  const Journal* const journal = crashJournal;
  if (const int file = journal ? journal->FileDescriptor() : -1; file >= 0) {
    const bool part = journal->EndsInPartOfALine();
    WriteAll(file, part ? text : line, static_cast<std::size_t>(length + part));
  }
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

void StopLineOnCrash(const Journal& journal) {
  const Journal* expected = &journal;
  crashJournal.compare_exchange_strong(expected, nullptr);
}

void WriteLineOnCrash(const Journal& journal) {
  crashJournal = &journal;
  crashStderr = journal.CopiesToStandardError();
  previousFilter = ::SetUnhandledExceptionFilter(OnException);
  previousAbort = ::signal(SIGABRT, OnAbort);
}

}  // namespace tilora::journal
