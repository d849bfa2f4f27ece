#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bell/BellListener.h"
#include "journal/Journal.h"
#include "lpt/Platform.h"
#include "schedule/MissedBells.h"
#include "schedule/DayRule.h"
#include "schedule/ScheduleBook.h"

namespace tilora::journal {

// The journal's wording of the bell's facts. Each text is what follows the stamp.
std::string BellText(const bell::ScheduledBell& bell);          // "звонок: Понедельник, урок 1, начало (08:00:00), порт $378"
std::string BellWhat(const bell::ScheduledBell& bell);          // "Понедельник, урок 1, начало (08:00:00)"
std::string MissedText(const schedule::TimetableBell& bell);    // "пропущен звонок: Понедельник, урок 2, начало (2026-12-14 08:45:00)"
// "звонок не подан: Понедельник, урок 2, начало (08:55:00) — <reason>"
std::string NotRungText(const bell::ScheduledBell& bell, const std::string& reason);
// "звонок подан с опозданием на 3,2 с: Понедельник, урок 2, начало (08:55:00), порт $378"
std::string LateText(const bell::ScheduledBell& bell, double lateSeconds);
// "<device> снова отвечает, не было 12,3 с"
std::string LineBackText(const std::string& device, double awaySeconds);
std::string ModeText(bell::ModeChange change);                  // "режим: ручной", "подрежим: ежедневный", ...
std::string SavedText(int rowsOn);                               // "расписание сохранено, включено уроков: 42"
std::string ErrorBoxText(const std::string& text);              // "окно ошибки: ..."
// "08:01:12": the local time of day of `t`, to the second.
std::string TimeText(schedule::TDateTime t);
// "+3 мин 20 с", "-15 с", "+1 ч 2 мин", "+0,25 с": a signed clock step or span.
std::string SpanText(double seconds, bool withSign);
// "3,2 с" to a tenth under a minute, SpanText above.
std::string SecondsText(double seconds);

// Writes the bell's facts to the journal as they happen: a pulse's beginning
// and end, the manual buttons, the mode buttons, failed port writes (one line
// per run of failures, and one when a write goes through again), and the
// device behind the line going away and coming back (from the platform).
//
// A bell is "rung" only when the write that raised its line went through. One
// whose raise failed is journalled as not rung with the reason: the platform's
// own, while it has told that its device is away, or the failed port write. If
// the device comes back while that pulse still runs, the platform raises the
// line for the rest of it, and the bell is journalled as rung late.
class BellJournal final : public bell::BellListener, public lpt::LineEvents {
 public:
  explicit BellJournal(Journal& journal) : journal_(journal) {}

  void BellBegan(const bell::ScheduledBell& bell) override;
  void BellEnded() override;
  void ManualOn() override;
  void ManualOff() override;
  void ModeChanged(bell::ModeChange change) override;
  void PortWriteFailed(lpt::PortCode port, std::uint8_t value) override;
  void PortWriteWorksAgain(lpt::PortCode port, int failed) override;

  void LineLost(const std::string& reason) override;
  void LineBack(const std::string& device, double awaySeconds) override;

  // Lists the bells between `after` and `before` as missed; returns how many.
  int WriteMissed(const schedule::ScheduleBook& book, schedule::TDateTime after, schedule::TDateTime before,
                  const schedule::DayRule* rule = nullptr);

 private:
  // Why the last write failed, in words.
  std::string Reason() const;

  Journal& journal_;
  bool lastWriteFailed_ = false;
  bool inFailedRun_ = false;
  lpt::PortCode failedPort_ = lpt::PortCode378;  // of the last failed write
  std::string lineFault_;  // the platform's reason while its device is away
  std::optional<bell::ScheduledBell> unrung_;  // the pulse under way, its raise failed
  schedule::TDateTime unrungSince_ = 0;
};

}  // namespace tilora::journal
