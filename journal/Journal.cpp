#include "journal/Journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "schedule/PlainText.h"

namespace tilora::journal {
namespace {

// A line's text at most: a box listing twenty unreadable calendar lines fits.
constexpr std::size_t MaxLineBytes = 4096;

// Writes all of `size` bytes, retrying after interruptions. Async-signal-safe.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::OpenFile(const std::string& path) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    ReportFailure("не открывается", errno);
    return false;
  }
  return true;
}

void Journal::Write(Priority priority, const std::string& raw) {
  // Every line one stamped line of UTF-8 text, whatever a box or a file put in it.
  const std::string text = schedule::PlainText(raw, MaxLineBytes);
  if (fd_ >= 0) {
    // One write per line: O_APPEND puts it whole at the end even when another
    // run of the program appends to the same file.
    const std::string line = Stamp(clock_.Now()) + ' ' + text + '\n';
    if (!WriteAll(fd_, line.data(), line.size())) ReportFailure("не записывается", errno);
  }
  if (toStderr_) {
    const std::string line = '<' + std::to_string(static_cast<int>(priority)) + '>' + text + '\n';
    WriteAll(STDERR_FILENO, line.data(), line.size());
  }
}

void Journal::Alert(Priority priority, journal::Alert kind, const std::string& text) {
  Write(priority, text);
  if (alertHook_) alertHook_(kind, text);
}

void Journal::ReportFailure(const std::string& what, int error) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "tilora: журнал «%s» %s: %s; звонки идут дальше без него\n", path_.c_str(), what.c_str(),
               std::strerror(error));
}

std::string Stamp(schedule::TDateTime t) {
  const schedule::LocalDateTime l = schedule::FromDateTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", l.year, l.month, l.day, l.hour, l.minute,
                l.second, l.millisecond);
  return text;
}

bool ParseStamp(const std::string& line, schedule::TDateTime& t) {
  schedule::LocalDateTime l;
  char tail = 0;
  // "YYYY-MM-DD HH:MM:SS.mmm" and then a blank.
  if (line.size() < 24 || line[4] != '-' || line[7] != '-' || line[10] != ' ' || line[13] != ':' ||
      line[16] != ':' || line[19] != '.')
    return false;
  if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &l.year, &l.month, &l.day, &l.hour, &l.minute,
                  &l.second, &l.millisecond, &tail) != 8 ||
      tail != ' ')
    return false;
  if (l.month < 1 || l.month > 12 || l.day < 1 || l.day > 31 || l.hour > 23 || l.minute > 59 || l.second > 60)
    return false;
  t = schedule::ToDateTime(l);
  return true;
}

bool StandardErrorIsSystemJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

// The crash line. Everything the handler needs is prepared before the crash.
namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction previousAction[NSIG];  // what was installed before, by signal
int crashFile = -1;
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

  char line[160];
  char* p = line;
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
  if (crashFile >= 0) WriteAll(crashFile, line, static_cast<std::size_t>(p - line));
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

void WriteLineOnCrash(const Journal& journal) {
  crashFile = journal.FileDescriptor();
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
