#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bell/BellListener.h"
#include "bell/BellSurface.h"
#include "line/Line.h"
#include "lpt/LptPortConnection.h"
#include "schedule/DateTime.h"
#include "schedule/DayRule.h"
#include "schedule/LessonRecord.h"
#include "schedule/ScheduleBook.h"

namespace tilora::bell {

// The bell's clockwork and its six buttons: the 10 ms tick that compares today's
// rows with the clock, the ten-second bell pulse, and the manual and automatic
// modes. It keeps no mode of its own: the caption colours on the surface are the
// modes, and the tick reads them on every run. The window calls these operations
// from its handlers of the same names; everything runs on the UI thread, one call
// at a time.
//
// The bell line is the data register of the port the port box names at the moment
// of each write: 255 rings, 0 silences. Port-write failures are ignored. The
// writes go through a line::Line: at first straight to the port, and in the
// window program through the line's own thread, which answers later; what a
// write's result is told with (BellBegan, ManualOn, a failed write...) is told
// when that answer comes.
class BellController {
 public:
  // All must outlive the controller. `dayRule` (the school calendar) says which
  // sheet the daily sub-mode follows today; without one the weekday's sheet.
  BellController(BellSurface& surface, lpt::TLptPortConnection& port, const schedule::Clock& clock,
                 const schedule::DayRule* dayRule = nullptr);

  // Writes through `line` from now on (it must outlive the controller): the
  // line worker, which also ends each pulse on time by itself.
  void UseLine(line::Line& line) { line_ = &line; }

  BellController(const BellController&) = delete;
  BellController& operator=(const BellController&) = delete;

  // The tick (Timer1, every 10 ms while automatic mode runs). Daily sub-mode
  // (BitBtn3 red): today's sheet; then custom sub-mode (BitBtn6 red): the custom
  // sheet. It refreshes the clock label, then rings once for each switched-on row
  // whose start time, or else end time, shows the same text in the long time format
  // as the current time. With seconds in the format a time matches for one whole
  // second, so every tick of that second rings.
  //
  // The clock is read once per tick, and the current time is turned into text once
  // per second; a row's time is turned into text only when it changes. A surface
  // that tells its changes has today's rows copied only after a change, at a new
  // second and at a new day; any other surface on every tick.
  void Timer1Timer();

  // A picker, a box, the front sheet, a caption colour or the calendar changed:
  // the next tick copies today's rows afresh (and a raise planned ahead for the
  // next second is withdrawn, to be planned again from the new rows).
  void SurfaceChanged() {
    tableStale_ = true;
    Withdraw();
  }

  // The time the last tick read (0 before the first tick).
  schedule::TDateTime LastTickTime() const { return now_; }

  // A bell of the timetable that already began a pulse at this second or later
  // (the same sheet, row and edge) does not begin one again in that second or an
  // earlier one: after the clock was set back its second comes round once more,
  // and it must not ring twice. A pulse in progress keeps running on Timer2,
  // which counts real time.
  //
  // A tick less than 50 ms before a whole second at which it would begin a
  // pulse asks the line to raise itself at that second (Line::Arm), so that
  // the bell starts on time even when this thread comes to it late; the tick
  // of that second rings the bell and claims the raise. A tick that comes only
  // after the bell's whole second claims a raise the line made (the bell is
  // told late) and withdraws one it did not make (the second was skipped).

  // Line high, indicator shown, Timer2 enabled, and the line told to lower itself
  // when Timer2 is due, on its own clock. Enabling a running Timer2 does not
  // restart it, so matches during a pulse keep the line high without lengthening it.
  // A pulse that begins while Timer2 still runs its start-up countdown (it counts
  // from the window's creation, with no pulse under way) restarts that countdown,
  // so that a bell in the first ten seconds after a start, which a restart after a
  // crash makes an everyday case, rings its full ten seconds instead of being cut
  // by the start-up firing. With no pulse under way the start-up firing still
  // lowers the line, as it always did.
  void RingBell();

  // Bell-off (Timer2, 10 000 ms after it was enabled): disables Timer2, line low,
  // indicator hidden. When the line lowered the pulse on its own clock first,
  // that ended it as this does, and Timer2 no longer runs.
  void Timer2Timer();

  // Line low: 0 to the selected port and to every other port this controller
  // left high, and every write answered. Used at exit, so that no bell rings on
  // after the program has gone; a pulse it cuts short ends for the listeners.
  void SwitchLineOff();

  // The tick's reads are accounted for up to `t` (the start-up's own scan of the
  // bells missed while the program did not run): the first tick reports the
  // seconds after `t` that it did not read, as it does between two ticks.
  void SeenUntil(schedule::TDateTime t) { seenUntil_ = t; }

  void BitBtn1Click();  // "ON"
  void BitBtn2Click();  // "OFF"
  void BitBtn3Click();  // "Ежедневный"
  void BitBtn4Click();  // "Ручной режим"
  void BitBtn5Click();  // "Автоматический режим"
  void BitBtn6Click();  // "Произвольный"

  // Tells `listener` what the bell does from now on; it must outlive the controller.
  void AddListener(BellListener& listener) { listeners_.push_back(&listener); }

  // The calendar's exception in force now, in words ("тихо, зимние каникулы"), or
  // empty on an ordinary day: for whoever records the day's start.
  std::string TodayException() const { return dayRule_ ? dayRule_->Describe(clock_.Now()) : std::string(); }

  // The working table, as the last tick copied it (zeroed before the first tick).
  const schedule::TodayLessonsTable& TodayLessons() const { return todayLessons_; }

 private:
  enum class Table { None, Daily, Custom };
  bool TableIsCurrent(Table wanted);
  void TellSkipped(schedule::TDateTime now);
  void TellSilenced();
  void RunRowSteps();
  const std::string& NowText() const { return nowText_; }
  void WriteLine(std::uint8_t value);
  // One write to a port's data register, told to the listeners when it fails
  // and when it goes through after failures.
  void WriteData(lpt::PortCode port, std::uint8_t value);
  // A write's result, as the line answered it.
  void Took(const line::LineWrite& write);
  // The line lowered pulse `pulse` at its planned end, with `writes`.
  void LoweredOnTime(unsigned pulse, const std::vector<line::LineWrite>& writes);
  // `second`: the local second being rung, its milliseconds 0.
  void RingFor(int row, BellEdge edge, schedule::TDateTime time, schedule::TDateTime second);
  // The row's start or end time as text, turned into text only when it changes.
  const std::string& RowTimeText(int row, BellEdge edge, schedule::TDateTime rowTime);
  // The raise planned ahead: made ready at the end of a second, claimed or
  // withdrawn at the next tick.
  void ArmAhead();
  void ClaimLate();
  void Withdraw();
  void ArmLowered(const std::vector<line::LineWrite>& writes);
  // BellEndedAt, once the writes before it are answered.
  void TellEnded();
  template <class Call>
  void Tell(const Call& call) {
    for (BellListener* listener : listeners_) call(*listener);
  }
  // Tell, once every write asked for so far has been answered: the listeners
  // hear in the order the bell did things.
  template <class Call>
  void TellInTurn(Call call) {
    if (!listeners_.empty()) line_->Then([this, call = std::move(call)] { Tell(call); });
  }

  BellSurface& surface_;
  line::DirectLine direct_;
  line::Line* line_ = &direct_;
  const schedule::Clock& clock_;
  const schedule::DayRule* dayRule_;
  schedule::TodayLessonsTable todayLessons_{};
  std::vector<BellListener*> listeners_;
  bool pulseTold_ = false;  // the listeners heard BellBegan and not yet BellEnded

  // The local second at which each bell (sheet, row, edge) last began a pulse; 0
  // for never.
  std::array<std::array<std::array<schedule::TDateTime, 2>, schedule::RowsPerSheet>, schedule::SheetCount>
      lastBegan_{};
  // The bell whose raise the line was asked to make ahead, until claimed.
  struct Armed {
    int row;
    BellEdge edge;
    schedule::TDateTime time;    // the row's time
    schedule::TDateTime second;  // the local second it rings in
    lpt::PortCode port;
  };
  std::optional<Armed> armed_;

  // The latest time the tick has read since it last started (0 while it is off).
  schedule::TDateTime seenUntil_ = 0;
  schedule::TDateTime quietToldUntil_ = 0;  // the latest second checked for silenced bells
  bool pulseUnderWay_ = false;  // RingBell raised the line and Timer2 has not yet ended the pulse
  unsigned pulse_ = 0;          // counts the pulses whose end the line was told
  int raisesInFlight_ = 0;      // writes of 255 not yet answered

  // The line's times: of the last write answered, of the last raise answered,
  // of the first 0 the device took since the last raise was answered, and how
  // late BellBegan heard of the pulse's raise.
  line::LineClock::time_point lastAt_{};
  line::LineClock::time_point raisedAt_{};
  std::optional<line::LineClock::time_point> loweredAt_;
  double beganLate_ = 0;

  // Ports whose data lines this controller drove high and has not yet driven low,
  // one bit per base address (0x3BC, 0x378, 0x278).
  std::uint8_t highPorts_ = 0;
  int failedWrites_ = 0;  // in a row, up to the last write

  // The time this tick read, and its text: the same local second always gives the
  // same text, and the format does not change while the program runs.
  schedule::TDateTime now_ = 0;
  schedule::LocalDateTime nowSecond_{};
  std::string nowText_;
  bool nowTextValid_ = false;

  // What todayLessons_ holds and when it was copied.
  Table table_ = Table::None;
  schedule::LocalDateTime tableSecond_{};
  bool tableStale_ = true;

  // Each row's start and end time as last turned into text.
  struct RowText {
    schedule::TDateTime time = -1;
    std::string text;
  };
  std::array<std::array<RowText, 2>, schedule::RowsPerSheet> rowTexts_{};
};

}  // namespace tilora::bell
