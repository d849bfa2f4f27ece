#pragma once

#include <string>
#include <vector>

#include "bell/BellListener.h"
#include "journal/Journal.h"
#include "schedule/DayRule.h"
#include "schedule/ScheduleBook.h"

namespace tilora::journal {

// The journal's wording of the bell's facts. Each text is what follows the stamp.
std::string BellText(const bell::ScheduledBell& bell);          // "звонок: Понедельник, урок 1, начало (08:00:00), порт $378"
std::string BellWhat(const bell::ScheduledBell& bell);          // "Понедельник, урок 1, начало (08:00:00)"
std::string MissedText(const bell::ScheduledBell& bell);        // "пропущен звонок: Понедельник, урок 2, начало (2026-12-14 08:45:00)"
std::string ModeText(bell::ModeChange change);                  // "режим: ручной", "подрежим: ежедневный", ...
std::string SavedText(int rowsOn);                               // "расписание сохранено, включено уроков: 42"
std::string ErrorBoxText(const std::string& text);              // "окно ошибки: ..."
// "08:01:12": the local time of day of `t`, to the second.
std::string TimeText(schedule::TDateTime t);
// "+3 мин 20 с", "-15 с", "+1 ч 2 мин", "+0,25 с": a signed clock step or span.
std::string SpanText(double seconds, bool withSign);

// The timetable's switched-on bells, sheets as the daily sub-mode uses them
// (the school calendar's `rule` where given: its quiet days silent, its sheet of
// the day; otherwise Monday..Saturday, Sunday silent), whose second lies strictly after the second
// of `after` and strictly before the second of `before` (the tick still rings a
// bell of the current second). At most seven days before `before` are looked at.
// A row's end that shares its start's second, and a second that an earlier row
// already claims, are one bell, as the tick rings them. In time order; `time`
// carries date and time of day.
std::vector<bell::ScheduledBell> MissedBells(const schedule::ScheduleBook& book, schedule::TDateTime after,
                                             schedule::TDateTime before, const schedule::DayRule* rule = nullptr);

// Writes the bell's facts to the journal as they happen: a pulse's beginning
// and end, the manual buttons, the mode buttons, and failed port writes (one
// line per run of failures, and one when writes go through again).
class BellJournal final : public bell::BellListener {
 public:
  explicit BellJournal(Journal& journal) : journal_(journal) {}

  void BellBegan(const bell::ScheduledBell& bell) override;
  void BellEnded() override;
  void ManualOn() override;
  void ManualOff() override;
  void ModeChanged(bell::ModeChange change) override;
  void PortWriteFailed(lpt::PortCode port, std::uint8_t value) override;

  // Lists the bells between `after` and `before` as missed; returns how many.
  int WriteMissed(const schedule::ScheduleBook& book, schedule::TDateTime after, schedule::TDateTime before,
                  const schedule::DayRule* rule = nullptr);

 private:
  // A fact that follows a line write: a write that did not fail right before it
  // ends a run of failures.
  void AfterWrite();

  Journal& journal_;
  bool lastWriteFailed_ = false;
  int failures_ = 0;  // in the current run
};

}  // namespace tilora::journal
