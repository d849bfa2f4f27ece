#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "journal/Journal.h"
#include "journal/WriteAll.h"

namespace tilora::journal {

// The crash line. Everything the handler needs is prepared before the crash.
namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousAction[NSIG];  // what was installed before, by signal
// Read when the crash comes: the file may be opened after the handler is installed.
std::atomic<const Journal*> crashJournal = nullptr;
bool crashStderr = false;
long crashUtcOffset = 0;  // seconds east of UTC when the handler was installed

// Appends the decimal `value` with at least `width` digits.
char* PutNumber(char* out, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < width) digits[n++] = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* PutText(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
  }
  return "?";
}

extern "C" void OnCrash(int signal) {
  const int saved = errno;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + crashUtcOffset;
  long long days = local / 86400;
  long secs = static_cast<long>(local % 86400);
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long day = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
  const long month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  const long year = static_cast<long>(yoe + era * 400 + (month <= 2));

  // Led by a line end when the file ends in part of a line, so that the crash
  // line stands whole on a line of its own.
  const Journal* const journal = crashJournal;
  char line[160];
  line[0] = '\n';
  char* const start = journal && journal->EndsInPartOfALine() ? line : line + 1;
  char* p = line + 1;
  p = PutNumber(p, year, 4);
  *p++ = '-';
  p = PutNumber(p, month, 2);
  *p++ = '-';
  p = PutNumber(p, day, 2);
  *p++ = ' ';
  p = PutNumber(p, secs / 3600, 2);
  *p++ = ':';
  p = PutNumber(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = PutNumber(p, secs % 60, 2);
  *p++ = '.';
  p = PutNumber(p, now.tv_nsec / 1'000'000, 3);
  *p++ = ' ';
  char* const text = p;
  p = PutText(p, "аварийное завершение: сигнал ");
  p = PutNumber(p, signal, 1);
  p = PutText(p, " (");
  p = PutText(p, SignalName(signal));
  p = PutText(p, ")\n");
  if (const int file = journal ? journal->FileDescriptor() : -1; file >= 0)
    WriteAll(file, start, static_cast<std::size_t>(p - start));
  if (crashStderr) {
    WriteAll(STDERR_FILENO, "<2>", 3);
    WriteAll(STDERR_FILENO, text, static_cast<std::size_t>(p - text));
  }
  errno = saved;
  // The handler that was there before (the bell line's guard, which lowers the
  // line) runs next; with none, SA_RESETHAND has restored the default action and
  // the signal ends the process (with its core dump) as it would have.
  if (signal > 0 && signal < NSIG) ::sigaction(signal, &previousAction[signal], nullptr);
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
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  crashUtcOffset = local.tm_gmtoff;
  struct sigaction action {};
  action.sa_handler = OnCrash;
  // SA_ONSTACK: on the alternate stack where one is set up, so that a stack
  // overflow still gets its line.
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const int signal : CrashSignals) ::sigaction(signal, &action, &previousAction[signal]);
}

}  // namespace tilora::journal
