#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "clock/ClockHealth.h"
#include "journal/BellJournal.h"
#include "journal/Journal.h"
#include "schedule/DateTime.h"
#include "ui/MessageBoxes.h"

class QSocketNotifier;
class QTimer;

namespace tilora::ui {
class TForm1;
}

namespace tilora::app {

// Takes "--journal FILE" (or "--journal=FILE") out of `arguments`. Returns an
// error message for a missing file name, empty otherwise.
std::string TakeJournalOption(std::vector<std::string>& arguments, std::string& path);

// The record of one run: the bell journal, the bells missed while the program
// was not running, and the clock watch. Made before the window, so that the
// error boxes of its start-up are journalled too; attached to it once it stands.
class Recorder final : public QObject, public ui::MessageBoxes {
 public:
  // `journalPath` may be empty (no journal file). `boxes` shows the boxes.
  Recorder(const schedule::Clock& clock, const std::string& journalPath, ui::MessageBoxes& boxes);
  ~Recorder() override;

  // Every box is journalled, then shown.
  void Show(const std::string& text, const std::string& caption, Icon icon) override;

  // The start-up line, the missed bells, the bell's listener, the clock watch and
  // the clock label's tooltip.
  void Attach(ui::TForm1& form);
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowClockState();

  const schedule::Clock& clock_;
  ui::MessageBoxes& boxes_;
  journal::Journal journal_;
  journal::BellJournal bellJournal_;
  std::optional<schedule::TDateTime> lastRun_;  // the journal's last stamp before this run
  ui::TForm1* form_ = nullptr;
  clock::LinuxClockReadings readings_;
  std::unique_ptr<clock::ClockHealth> clockHealth_;
  clock::ClockSetWatch clockSet_;
  QSocketNotifier* clockSetNotifier_ = nullptr;
  QTimer* clockPoll_ = nullptr;
  bool closed_ = false;
};

}  // namespace tilora::app
