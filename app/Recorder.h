#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "app/ServiceManager.h"
#include "clock/ClockHealth.h"
#include "journal/BellJournal.h"
#include "journal/Journal.h"
#include "line/LineWorker.h"
#include "journal/JournalFile.h"
#include "schedule/DateTime.h"
#include "ui/MessageBoxes.h"

class QSocketNotifier;
class QTimer;

namespace tilora::ui {
class TForm1;
}

namespace tilora::app {

// The exit status of a start under the service manager that cannot ring: the
// port or relay board could not be opened, not one port answered, or the
// timetable could not be read. The unit shows as failed and tries again a
// minute later (EX_TEMPFAIL: a temporary failure, worth another try).
inline constexpr int ExitPortUnavailable = 75;


// Takes "--journal FILE" (or "--journal=FILE") out of `arguments`. Returns an
// error message for a missing file name, empty otherwise.
std::string TakeJournalOption(std::vector<std::string>& arguments, std::string& path);

// The record of one run: the bell journal, the bells missed while the program
// was not running, and the clock watch. Made before the window, so that the
// error boxes of its start-up are journalled too; attached to it from inside the
// window's start-up, before its first tick. Faults that cost a bell also go to
// the alert hook (the desktop notifications). Every end of the run is a line:
// the orderly ones (Ended), and an exit() from inside a library (the display
// connection breaking) from an exit hook; an end that leaves none (a kill, a
// power cut) is told at the next start.
class Recorder final : public QObject, public ui::MessageBoxes {
 public:
  // `journalPath` may be empty (no journal file). `boxes` shows the boxes.
  Recorder(const schedule::Clock& clock, const std::string& journalPath, ui::MessageBoxes& boxes);
  ~Recorder() override;

  // Every box is journalled, then shown.
  void Show(const std::string& text, const std::string& caption, Icon icon) override;
  // The port or board could not be opened: an alert. Started by hand, the box as
  // ever; under the service manager no box, but a line that says why and that
  // the unit tries again (the caller then ends with ExitPortUnavailable). There
  // the caretaker is told once (again after an hour, or a reboot) however often
  // the unit tries, and told when a later start finds the port.
  void ShowPortError(const std::string& text, std::uint32_t code) override;
  // The timetable could not be had whole. A short one: the line of what is
  // missing, and the box. None at all: as the port's error, an alert, and
  // started by hand the box; under the service manager no box (the caller ends
  // with ExitPortUnavailable).
  void ShowTimetableError(const std::string& text, const std::string& fault, bool unreadable) override;
  bool Unattended() const { return unattended_; }
  // Start-up found no timetable or no port answering (known once Attach has
  // run): no bell can ring.
  bool CannotRing() const { return cannotRing_; }

  void SetAlertHook(journal::Journal::AlertHook hook) { journal_.SetAlertHook(std::move(hook)); }

  // The start-up line, an abrupt end of the run before, the bells missed while
  // the program did not run, the bell's listener and its watch of the modes
  // (once a second), the calendar's changes, the clock watch and the clock
  // label's tooltip. From TForm1's start-up hook.
  void Attach(ui::TForm1& form);
  // Journals the device behind the bell line going away and coming back, as
  // `worker` hears it in its once-a-second look for a device that went away (a
  // relay board); before the worker starts.
  void WatchLine(line::LineWorker& worker) { worker.SetLineEvents(&bellJournal_); }
  // A line of another part of the program (a bell without its sound).
  void Note(const std::string& text) { journal_.Write(journal::Priority::Warning, text); }
  // The bell sound lost (Alert::SoundLost) or back (Alert::SoundBack): a line that
  // also goes to the alert hook.
  void SoundAlert(journal::Alert kind, const std::string& text);
  // Whether every line already goes to standard error (under the systemd unit).
  bool CopiesToStandardError() const { return journal_.CopiesToStandardError(); }
  // The end line, when the message loop has returned (or a termination signal
  // ended the run before it began).
  void Ended(bool bySignal);
  // The end line of a run that ends by exit() from elsewhere (the exit hook);
  // nothing after Ended.
  void EndedByExit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowClockState();
  // Under the unit: `line`, that the unit tries again, and the alert once an hour.
  void TellUnitFault(journal::Alert kind, const std::string& line);
  // "звонки не подаются: ни один порт не ответил …", told like the port's error.
  void TellNoPortAnswered();

  const schedule::Clock& clock_;
  ui::MessageBoxes& boxes_;
  journal::Journal journal_;
  journal::BellJournal bellJournal_;
  journal::LastRun lastRun_;  // what the journal told of the run before this one
  ui::TForm1* form_ = nullptr;
  clock::SystemClockReadings readings_;
  std::unique_ptr<clock::ClockHealth> clockHealth_;
  clock::ClockSetWatch clockSet_;
  QSocketNotifier* clockSetNotifier_ = nullptr;
  QTimer* clockPoll_ = nullptr;
  bool closed_ = false;
  const bool unattended_;
  bool cannotRing_ = false;
  bool ended_ = false;
};

}  // namespace tilora::app
