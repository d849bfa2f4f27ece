#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "schedule/DateTime.h"

namespace tilora::journal {

// How much a line matters, in the numbering the system journal reads from a
// "<N>" prefix on a service's standard error.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The faults that cost a bell, and their recoveries: what the caretaker must
// hear of at once, not only in the file (a desktop notification). Each kind is
// rate-limited on its own by whoever shows them.
enum class Alert {
  BellNotRung,      // a bell whose line could not be raised
  LineLost,         // the port or relay board stopped answering
  LineBack,         // ... and answers again
  ClockUnsynced,    // the clock lost its time server's synchronisation
  PortUnavailable,  // the port or board could not be opened at all
  SoundLost,        // the bell's sound cannot play
  SoundBack,        // ... and plays again
  BellMissed,       // a bell of the timetable passed without ringing (not the device's fault)
  ManualMode,       // manual mode left on while switched-on bells pass
  JournalLost,      // the journal file cannot be written
  JournalBack,      // ... and takes lines again
  ClockSynced,      // the clock is synchronised again
  TimetableUnreadable,  // start-up could not read the timetable
  AutomaticMode,    // back to automatic mode after manual mode cost bells
};

// The bell journal: one line a fact, "2026-12-14 08:00:00.004 звонок окончен",
// local date and time with milliseconds. Lines go to the journal file (appended,
// one write call per line, never rewritten) and, under the systemd user unit, to
// standard error with a "<N>" priority prefix instead of the time stamp (the
// system journal stamps lines itself). The bell must not depend on either sink.
//
// A file that stops taking lines (a full disk, a file size limit, a folder that
// cannot be written) loses whole lines only: a line the system took in part is
// ended by the next line that goes through, and that one is preceded by
// "потеряно строк: N (с <stamp> до <stamp>)". The failure and the return are
// said on standard error and as alerts (JournalLost, JournalBack); every line
// tries the file again, and a file that could not be opened is opened again at
// most once a minute.
// Not thread-safe: everything runs on the UI thread.
class Journal {
 public:
  // One write call to the file: the bytes taken, or -1 with errno set. The
  // system's write by default; tests put a failing disk in its place.
  using WriteFunction = std::function<long(int fd, const char* data, std::size_t size)>;

  explicit Journal(const schedule::Clock& clock, WriteFunction write = {});
  ~Journal();

  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Appends to `path` from now on (created with mode 0644 when missing). False,
  // after the report on standard error and the alert, when it cannot be opened;
  // the lines that follow open it again, at most once a minute.
  bool OpenFile(const std::string& path);
  // Copies every line to standard error with its priority prefix.
  void CopyToStandardError() { toStderr_ = true; }

  // One line: line ends in `text` become " / ", control characters and bytes
  // that are not UTF-8 "\xNN", and a text past 4 KiB is cut.
  void Write(Priority priority, const std::string& text);
  // Writes the line and passes it on to the alert hook, if one is set.
  void Alert(Priority priority, journal::Alert kind, const std::string& text);
  // Where alerts go besides the journal (the desktop notifications); empty:
  // nowhere. A journal failure found before the hook was set reaches it now.
  using AlertHook = std::function<void(journal::Alert, const std::string&)>;
  void SetAlertHook(AlertHook hook);

  const std::string& Path() const { return path_; }
  // The journal's clock, for facts that measure a span.
  schedule::TDateTime Now() const { return clock_.Now(); }
  // The journal file's descriptor, -1 without one (for the crash line, which
  // reads it when the crash comes).
  int FileDescriptor() const { return fd_; }
  // The file ends in part of a line: what is written next starts with "\n".
  bool EndsInPartOfALine() const { return partLine_; }
  bool CopiesToStandardError() const { return toStderr_; }

 private:
  void WriteToFile(const std::string& text);
  bool OpenAgain(schedule::TDateTime now);
  void Lose(schedule::TDateTime now);
  // "потеряно строк: 3 (с 2026-12-14 08:00:00.004 до 2026-12-14 08:45:10.002)"
  std::string LostText(int count, schedule::TDateTime first) const;
  void Failed(const std::string& what, const std::string& reason);
  void WorksAgain();
  // Standard error and the alert hook.
  void Tell(Priority priority, journal::Alert kind, const std::string& text);

  const schedule::Clock& clock_;
  WriteFunction write_;
  std::string path_;
  // Read by the crash line's signal handler.
  std::atomic<int> fd_ = -1;
  std::atomic<bool> partLine_ = false;
  bool toStderr_ = false;
  bool failing_ = false;  // the file does not take lines now
  std::optional<schedule::TDateTime> lastOpen_;  // when opening was last tried
  // Lines the file did not take since it last took a count of them, and since
  // it last took every line (the alert's count).
  int lost_ = 0, lostSinceFailure_ = 0;
  schedule::TDateTime lostFirst_ = 0, failureFirst_ = 0, lostLast_ = 0;
  AlertHook alertHook_;
  std::optional<std::string> unheardLoss_;  // a JournalLost text that found no hook
};

// "2026-12-14 08:00:00.004": the stamp that starts every journal line.
std::string Stamp(schedule::TDateTime t);
// The stamp at the start of `line`, if it has one.
bool ParseStamp(const std::string& line, schedule::TDateTime& t);

// Whether standard error is the system journal's stream, as systemd says in
// JOURNAL_STREAM ("device:inode" of the stream it connected).
bool StandardErrorIsSystemJournal();

// On a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) writes the line
// "аварийное завершение: сигнал N (ИМЯ)" to `journal`'s sinks with only
// async-signal-safe calls, then passes the signal on to the handler installed
// before (the bell line's guard) or, with none, to its default action.
// On Windows: an exception that no one handles writes "аварийное завершение:
// исключение 0xC0000005" and goes on to the filter installed before, abort()
// "аварийное завершение: сигнал 22 (SIGABRT)" (CrashLineWindows.cpp).
void WriteLineOnCrash(const Journal& journal);
// The crash line no longer goes to `journal`'s file (its destructor calls this).
void StopLineOnCrash(const Journal& journal);

}  // namespace tilora::journal
