#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bell/BellController.h"
#include "lpt/LptPortConnection.h"
#include "tests/bell/FakeBellSurface.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakePlatform.h"

namespace tilora::bell::test {

// Fake time in whole milliseconds since 30 December 1899 00:00 local time.
using Ms = std::int64_t;
inline constexpr Ms MsPerSecond = 1'000;
inline constexpr Ms MsPerDay = 86'400'000;
// Midnight of Monday 14 December 2026; weekday d (Monday = 1) of that week starts
// at WeekStart + (d - 1) days.
inline constexpr Ms WeekStart = 46'370 * MsPerDay;

constexpr Ms DayStart(int isoWeekday) { return WeekStart + (isoWeekday - 1) * MsPerDay; }
constexpr Ms At(int hour, int minute, int second, int ms = 0) {
  return ((hour * 60LL + minute) * 60 + second) * MsPerSecond + ms;
}
// A time of day as a picker's fraction of a day.
constexpr double TimeOfDay(int hour, int minute, int second) {
  return static_cast<double>(At(hour, minute, second)) / MsPerDay;
}

// The time of day of a fake time, "08:00:00.003".
std::string ClockText(Ms ms);

// One delivered event: a timer firing or an operator action, at `at`, with the
// data-register writes it caused.
struct BellEvent {
  struct Write {
    std::uint16_t base;
    std::uint8_t value;
  };
  Ms at = 0;
  std::string name;
  std::vector<Write> writes;
};

// The bell controller in a fake window over a real port connection on the fake
// platform (driver path, ports at 0x378 and 0x3BC present, their data lines low),
// played like the window's message loop: each timer's event when it is due, the
// tick before the bell-off timer when both fall in the same millisecond.
//
// The window is created at `startMs`: Timer2 begins its start-up countdown, then
// the start-up state is set (line low, automatic mode, daily sub-mode, tick on).
// Only what happens after that is recorded.
class BellRig {
 public:
  // `dayRule` (a school calendar) goes to the controller as the window gives it.
  explicit BellRig(Ms startMs, bool portReady = true, const schedule::DayRule* dayRule = nullptr);

  // Delivers every timer event due up to and including `untilMs`, then sets the
  // clock to `untilMs`.
  void RunTo(Ms untilMs);
  // Operator actions at the current fake time.
  void Click(int button);  // BitBtn1..6
  void SelectPort(lpt::PortCode port);

  Ms Now() const { return nowMs_; }
  // Moves the clock on in the middle of an event, as time passes while a handler runs.
  void Nudge(Ms ms) { AdvanceTo(nowMs_ + ms); }
  // The program stands still for `ms` (stopped, or the computer asleep): time
  // passes and no event is delivered; then each overdue timer fires once.
  void Stall(Ms ms);
  // Sets the wall clock by `ms` (negative: back) without moving the timers,
  // which count real time, as a clock set does.
  void StepWallClock(Ms ms) { clock_.AdvanceMilliseconds(ms); }
  // What the port ended up with: the data register of the port at `base`.
  std::uint8_t Line(std::uint16_t base) const { return platform_.RegisterValue(base); }

  // The record of events as text, one line per event that changed something:
  //   "08:00:00.003 Timer1: $378=255 Shape1 shown Timer2 on"
  // port writes in order, then every control whose state changed (shown/hidden,
  // caption red/black, timer on/off). Ticks that change nothing are left out, and a
  // run of ticks with the same line is one line with a count ("Timer1 x99: ...").
  const std::vector<std::string>& Timeline() const { return timeline_; }

  // Every call the controller made on the window and the port, in order
  // ("BitBtn4 red", "Timer1 off", "write $378 0", "clock 08:00:00").
  void RecordCalls() { recordCalls_ = true; }
  std::vector<std::string> TakeCalls();

  // Sees every event (the soak checks each one).
  std::function<void(const BellEvent&)> onEvent;
  // Off: no timeline text is built (the soak's millions of ticks).
  bool keepTimeline = true;

  // The wall clock the controller reads.
  const schedule::Clock& WallClock() const { return clock_; }
  FakeBellSurface& Surface() { return surface_; }
  BellController& Bell() { return *bell_; }
  fakes::FakePlatform& Platform() { return platform_; }
  FakeTimer& Timer1() { return surface_.timer1; }

 private:
  struct Snapshot {
    std::array<bool, 6> red;
    std::array<bool, 4> shown;
    bool timer1;
    bool timer2;
  };
  Snapshot Take() const;
  void Deliver(const std::string& name, const std::function<void()>& handler, bool isTick);
  void AdvanceTo(Ms ms);
  void FlushWrites();

  Ms nowMs_;
  fakes::FakeClock clock_;
  fakes::FakePlatform platform_;
  std::unique_ptr<lpt::TLptPortConnection> port_;
  FakeBellSurface surface_;
  std::unique_ptr<BellController> bell_;

  std::vector<std::string> timeline_;
  std::string lastTickText_;  // the effects of the tick run that the last line counts
  int lastTickCount_ = 0;
  Ms lastRunStart_ = 0;
  bool recordCalls_ = false;
  std::vector<std::string> calls_;
  std::size_t accessesSeen_ = 0;  // of the platform's record, already in calls_
};

}  // namespace tilora::bell::test
