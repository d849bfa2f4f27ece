#include "journal/Journal.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/statvfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "journal/WriteAll.h"
#include "schedule/PlainText.h"
#include "schedule/SystemFile.h"
#include "text/SystemErrorText.h"

namespace tilora::journal {
namespace {

// A line's text at most: a box listing twenty unreadable calendar lines fits.
constexpr std::size_t MaxLineBytes = 4096;
// How often a journal file that could not be opened is tried again.
constexpr long long OpenAgainAfterMs = 60'000;

long SystemWrite(int fd, const char* data, std::size_t size) {
  return static_cast<long>(::write(fd, data, static_cast<unsigned>(size)));
}

// Why the system took only part of a line: it says no more than the count, but
// a disk without a free block is the usual cause.
std::string ShortWriteReason([[maybe_unused]] int fd) {
#ifndef _WIN32
  struct statvfs disk {};
  if (::fstatvfs(fd, &disk) == 0 && disk.f_bavail == 0) return text::SystemErrorText(ENOSPC);
#endif
  return "строка записана не целиком";
}

}  // namespace

Journal::Journal(const schedule::Clock& clock, WriteFunction write)
    : clock_(clock), write_(write ? std::move(write) : WriteFunction(SystemWrite)) {}

Journal::~Journal() {
  StopLineOnCrash(*this);
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::OpenFile(const std::string& path) {
  path_ = path;
  return OpenAgain(clock_.Now());
}

void Journal::Write(Priority priority, const std::string& raw) {
  // Every line one stamped line of UTF-8 text, whatever a box or a file put in it.
  const std::string text = schedule::PlainText(raw, MaxLineBytes);
  if (!path_.empty()) WriteToFile(text);
  if (toStderr_) {
    const std::string line = '<' + std::to_string(static_cast<int>(priority)) + '>' + text + '\n';
    WriteAll(STDERR_FILENO, line.data(), line.size());
  }
}

void Journal::WriteToFile(const std::string& text) {
  const schedule::TDateTime now = clock_.Now();
  if (fd_ < 0) {
    const bool due =
        !lastOpen_ || now < *lastOpen_ || std::llround((now - *lastOpen_) * 86'400'000) >= OpenAgainAfterMs;
    if (!due || !OpenAgain(now)) {
      Lose(now);
      return;
    }
  }
  // One write call for all of it: appending puts it whole at the end even when
  // another run of the program appends to the same file, and a write the disk
  // cannot take leaves at most one part of a line. That part stays: cutting it
  // off again (ftruncate to where it began) would cut off whatever another
  // process appended after it meanwhile. The next write starts with a line end
  // instead, so the cut line stands on its own and nothing is glued to it;
  // the reader of the journal counts it as broken and reads on.
  std::string buffer = partLine_ ? "\n" : "";
  if (lost_ > 0) buffer += Stamp(now) + ' ' + LostText(lost_, lostFirst_) + '\n';
  const std::size_t reportEnd = buffer.size();
  buffer += Stamp(now) + ' ' + text + '\n';
  long n = 0;
  do {
    errno = 0;
    n = write_(fd_, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<long>(buffer.size())) {
    partLine_ = false;
    lost_ = 0;
    if (failing_) WorksAgain();  // last: the alert hook may write a line itself
    return;
  }
  const std::string reason = n < 0 ? text::SystemErrorText(errno) : ShortWriteReason(fd_);
  if (n > 0) {
    partLine_ = buffer[static_cast<std::size_t>(n) - 1] != '\n';
    if (static_cast<std::size_t>(n) >= reportEnd) lost_ = 0;  // the count of lines lost went in whole
  }
  Lose(now);
  Failed("не записывается", reason);
}

bool Journal::OpenAgain(schedule::TDateTime now) {
  lastOpen_ = now;
  std::string error;
  const int fd = schedule::OpenForAppending(path_, error);
  if (fd < 0) {
    Failed("не открывается", error);
    return false;
  }
  fd_ = fd;
  return true;
}

void Journal::Lose(schedule::TDateTime now) {
  if (lost_++ == 0) lostFirst_ = now;
  if (lostSinceFailure_++ == 0) failureFirst_ = now;
  lostLast_ = now;
}

std::string Journal::LostText(int count, schedule::TDateTime first) const {
  return "потеряно строк: " + std::to_string(count) + " (с " + Stamp(first) + " до " + Stamp(lostLast_) + ")";
}

void Journal::Failed(const std::string& what, const std::string& reason) {
  if (failing_) return;
  failing_ = true;
  Tell(Priority::Warning, journal::Alert::JournalLost,
       "журнал «" + path_ + "» " + what + ": " + reason + "; звонки идут дальше без него");
}

void Journal::WorksAgain() {
  failing_ = false;
  Tell(Priority::Notice, journal::Alert::JournalBack,
       "журнал «" + path_ + "» снова записывается" +
           (lostSinceFailure_ > 0 ? "; " + LostText(lostSinceFailure_, failureFirst_) : ""));
  lostSinceFailure_ = 0;
}

void Journal::Tell(Priority priority, journal::Alert kind, const std::string& text) {
  if (toStderr_) {
    const std::string line = '<' + std::to_string(static_cast<int>(priority)) + '>' + text + '\n';
    WriteAll(STDERR_FILENO, line.data(), line.size());
  } else {
    std::fprintf(stderr, "tilora: %s\n", text.c_str());
  }
  if (alertHook_)
    alertHook_(kind, text);
  else if (kind == journal::Alert::JournalLost)
    unheardLoss_ = text;  // the hook is set once the desktop's notifier is made
  else
    unheardLoss_.reset();
}

void Journal::Alert(Priority priority, journal::Alert kind, const std::string& text) {
  Write(priority, text);
  if (alertHook_) alertHook_(kind, text);
}

void Journal::SetAlertHook(AlertHook hook) {
  alertHook_ = std::move(hook);
  if (alertHook_ && unheardLoss_) alertHook_(journal::Alert::JournalLost, *std::exchange(unheardLoss_, std::nullopt));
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

}  // namespace tilora::journal
