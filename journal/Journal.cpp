#include "journal/Journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "journal/WriteAll.h"
#include "schedule/PlainText.h"
#include "schedule/SystemFile.h"

namespace tilora::journal {
namespace {

// A line's text at most: a box listing twenty unreadable calendar lines fits.
constexpr std::size_t MaxLineBytes = 4096;

}  // namespace

Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

bool Journal::OpenFile(const std::string& path) {
  path_ = path;
  std::string error;
  fd_ = schedule::OpenForAppending(path, error);
  if (fd_ < 0) {
    ReportFailure("не открывается", error);
    return false;
  }
  return true;
}

void Journal::Write(Priority priority, const std::string& raw) {
  // Every line one stamped line of UTF-8 text, whatever a box or a file put in it.
  const std::string text = schedule::PlainText(raw, MaxLineBytes);
  if (fd_ >= 0) {
    // One write per line: appending puts it whole at the end even when another
    // run of the program appends to the same file.
    const std::string line = Stamp(clock_.Now()) + ' ' + text + '\n';
    if (!WriteAll(fd_, line.data(), line.size())) ReportFailure("не записывается", std::strerror(errno));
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

void Journal::ReportFailure(const std::string& what, const std::string& error) {
  if (reported_) return;
  reported_ = true;
  std::fprintf(stderr, "tilora: журнал «%s» %s: %s; звонки идут дальше без него\n", path_.c_str(), what.c_str(),
               error.c_str());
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
