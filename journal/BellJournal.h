#pragma once

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bell/BellListener.h"
#include "journal/Journal.h"
#include "line/Platform.h"
#include "schedule/MissedBells.h"
#include "schedule/DayRule.h"
#include "schedule/ScheduleBook.h"

namespace tilora::journal {

// The journal's wording of the bell's facts. Each text is what follows the stamp.
// Times with a date ("2026-12-14 08:00:00") name a bell's own second; those
// without one, the day of the line's stamp.
std::string BellText(const bell::ScheduledBell& bell);          // "звонок: Понедельник, урок 1, начало (08:00:00), порт $378"
std::string BellWhat(const bell::ScheduledBell& bell);          // "Понедельник, урок 1, начало (08:00:00)"
// "пропущен звонок: Понедельник, урок 2, начало (2026-12-14 08:45:00) — ручной режим"; without a cause
// the line ends at the bracket.
std::string MissedText(const schedule::TimetableBell& bell, const std::string& cause = {});
// "звонок не подан: Понедельник, урок 2, начало (08:55:00), порт $378 — <reason>": the port the
// raise went to.
std::string NotRungText(const bell::ScheduledBell& bell, const std::string& reason);
// "звонок не подан: Понедельник, урок 2, начало (2026-12-14 08:55:00) — <reason>": a bell that went
// to no port, told after its second.
std::string NotRungText(const schedule::TimetableBell& bell, const std::string& reason);
// Why the tick read none of the seconds of a span of `skipped` seconds, of which
// `stepped` the wall clock jumped forward: "часы переведены вперёд на 5 мин",
// "компьютер спал или программа стояла 60,2 с", or both.
std::string SkipCause(double skipped, double stepped);
// "звонок подан с опозданием на 3,2 с: Понедельник, урок 2, начало (08:55:00), порт $378"
std::string LateText(const bell::ScheduledBell& bell, double lateSeconds);
// "<device> снова отвечает, не было 12,3 с"
std::string LineBackText(const std::string& device, double awaySeconds);
std::string ModeText(bell::ModeChange change);                  // "режим: ручной", "подрежим: ежедневный", ...
std::string SavedText(int rowsOn);                               // "расписание сохранено, включено уроков: 42"
std::string ErrorBoxText(const std::string& text);              // "окно ошибки: ..."
std::string WarningBoxText(const std::string& text);            // "окно с предупреждением: ..."
// "без звонка: Понедельник, урок 1, начало (2026-12-14 08:00:00) — тихий день по
// календарю: зимние каникулы"; `calendar` is the day's entry in words ("тихо, зимние каникулы").
std::string SilencedText(const schedule::TimetableBell& bell, const std::string& calendar);
// What changed between two texts of the calendar file, line by line:
// "добавлено «2026-12-14 тихо»; убрано «2026-12-15 тихо»", or "без изменений".
std::string CalendarChangeText(const std::string& before, const std::string& after);
// "08:01:12": the local time of day of `t`, to the second.
std::string TimeText(schedule::TDateTime t);
// The same, with the date before it ("2026-12-10 08:01:12") when `t` falls on
// another day than `reference` (the moment of the line).
std::string TimeText(schedule::TDateTime t, schedule::TDateTime reference);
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
//
// Every switched-on bell of the timetable that passes gets a line: rung, not
// rung, missed with its cause, or silenced by the calendar. Missed are the
// bells of the seconds the tick skipped (the clock set forward, the computer
// asleep or the program stopped: told apart by `seconds`, which runs on while
// the computer sleeps and is not moved by a setting of the wall clock), the
// bells that pass in manual mode, and in the custom sub-mode the bells of
// today's own sheet that the custom sheet does not ring. A bell of the timetable
// is told once, rung (or not rung) or missed, never both: a bell already told is
// not listed as missed, and one listed as missed that rings after all (the clock
// set forward, then back) says so on its line. A pulse cut short says how long
// it lasted; an end told a second or more after the line went low says when it
// went low ("звонок окончен в 08:00:10"). Each missed bell of a running program is an alert, but those of
// manual mode, where one alert tells of them (again each hour they go on).
class BellJournal final : public bell::BellListener, public lpt::LineEvents {
 public:
  // `seconds` measures spans by a clock that no setting of the wall clock moves
  // and that counts the time the computer sleeps (SteadySeconds by default).
  using Seconds = std::function<double()>;
  explicit BellJournal(Journal& journal, Seconds seconds = SteadySeconds);
  static double SteadySeconds();

  // The timetable and the calendar the passing bells are read against (both
  // outlive this); until then skipped seconds and the modes list nothing.
  void Watch(const schedule::ScheduleBook& book, const schedule::DayRule* rule) {
    book_ = &book;
    rule_ = rule;
  }

  // The ports the start-up found answering, by base address 0x3BC, 0x378,
  // 0x278 (as the connection lists them): a bell raised on another is not rung.
  void PortsFound(const std::array<bool, 3>& found) { portsFound_ = found; }

  // Once a second or so: the bells that passed since the last call while manual
  // mode or the custom sub-mode kept them from ringing.
  void Poll();

  void BellBegan(const bell::ScheduledBell& bell) override;
  // A plain end, as measured here; BellEndedAt takes the line's own moments.
  void BellEnded() override;
  void BellEndedAt(const bell::PulseEnd& end) override;
  void ManualOn() override;
  void ManualOff() override;
  void ModeChanged(bell::ModeChange change) override;
  void PortWriteFailed(lpt::PortCode port, std::uint8_t value) override;
  void PortWriteWorksAgain(lpt::PortCode port, int failed) override;

  void LineLost(const std::string& reason) override;
  void LineBack(const std::string& device, double awaySeconds, bool on) override;
  void TimeSkipped(schedule::TDateTime lastSeen, schedule::TDateTime next, bool customSheet) override;
  void BellSilenced(const bell::ScheduledBell& bell) override;

  // At start: the bells between `after` (the journal's last stamp) and `before`
  // (now) passed while the program did not run. Listed as missed ("программа не
  // работала"), or, when the run before could not ring (`cannotRing`, its
  // "звонки не подаются" reason), as not rung with that reason; one alert sums
  // them up. When the span is longer than the seven days looked at, says so.
  // Returns how many were listed.
  int WriteMissedWhileAway(const schedule::ScheduleBook& book, schedule::TDateTime after, schedule::TDateTime before,
                           const schedule::DayRule* rule, const std::string& cannotRing = {});

  // A pulse rang and has not yet ended (for the end of the program that
  // cannot go through the bell logic).
  bool PulseUnderWay() const { return pulseBegan_.has_value(); }

 private:
  // Why the last write failed, in words.
  std::string Reason() const;
  // Drops what is older than any span the missed bells are looked for in.
  void Forget();
  // The wall clock and `seconds` read together now.
  void TakeSample();
  // `bells` not told yet, listed as missed with `cause` (each an alert when
  // `alert`); returns those listed.
  std::vector<schedule::TimetableBell> ListMissed(const std::vector<schedule::TimetableBell>& bells,
                                                  const std::string& cause, bool alert);
  // What manual mode or the custom sub-mode kept from ringing, up to the
  // second before `now`'s (the tick will still read `now`'s own).
  void WatchModes(schedule::TDateTime now);
  void ListManualMode(const std::vector<schedule::TimetableBell>& bells);

  Journal& journal_;
  bool lastWriteFailed_ = false;
  bool inFailedRun_ = false;
  lpt::PortCode failedPort_ = lpt::PortCode378;  // of the last failed write
  std::string lineFault_;  // the platform's reason while its device is away
  std::optional<bell::ScheduledBell> unrung_;  // the pulse under way, its raise failed
  schedule::TDateTime unrungSince_ = 0;        // the second that pulse was due
  Seconds seconds_;
  std::optional<double> pulseBegan_;  // by seconds_, while a pulse that rang is under way
  std::optional<double> cutAt_;       // by seconds_, when the device went away during that pulse
  bool resumed_ = false;              // and came back within it, the line raised again
  const schedule::ScheduleBook* book_ = nullptr;
  const schedule::DayRule* rule_ = nullptr;
  std::optional<std::array<bool, 3>> portsFound_;
  // The bells of this run, "2026-12-14 08:00:00 0 1 0" (second, sheet, row,
  // edge): those told as rung or not rung, and those listed as missed.
  std::set<std::string> told_, listed_;

  // The wall clock and `seconds` read together, the latest two: over a skip, how
  // far the wall clock ran ahead of `seconds` since one taken before the tick's
  // last read is how far it was set forward. The latest may fall after that
  // read (a poll between the read and a step), the one before it cannot.
  struct Sample {
    schedule::TDateTime wall = 0;
    double seconds = 0;
  };
  std::array<Sample, 2> samples_{};

  // The modes as the buttons left them (the program starts automatic, daily).
  bool manual_ = false;
  bool custom_ = false;
  // The last second whose bells the watch of the modes has looked at.
  schedule::TDateTime watchedTo_ = 0;
  // When manual mode last ended: a skip the tick tells from before then is
  // manual mode's.
  schedule::TDateTime manualEnded_ = 0;
  // The last manual-mode alert of this stretch of manual mode (0: none yet).
  schedule::TDateTime manualAlerted_ = 0;
};

}  // namespace tilora::journal
