#pragma once

#include <cstdint>

#include "line/PortCodes.h"
#include "schedule/DateTime.h"
#include "schedule/MissedBells.h"

namespace tilora::bell {

using schedule::BellEdge;

// One bell of the timetable as the tick found it: `time` is the row's time that
// matched (only its time of day counts), `port` where the line went high.
struct ScheduledBell : schedule::TimetableBell {
  lpt::PortCode port = lpt::PortCode378;
};

// When the device took a pulse's raise and its 0, told at the pulse's end: the
// window's thread may hear of both later than they happened.
struct PulseEnd {
  double loweredAgo = 0;  // seconds from the device taking the 0 to this call
  double beganLate = 0;   // seconds from the device taking the raise to BellBegan
};

// The operator's mode buttons, as pressed.
enum class ModeChange { Manual, Automatic, Daily, Custom };

// What the bell did, for those who record or accompany it (the journal, the
// sound). Every call comes on the UI thread right after the result of the port
// write it reports, in the order of what the bell did; a listener must not call
// back into the controller. The defaults do
// nothing, so a listener overrides what it needs.
class BellListener {
 public:
  virtual ~BellListener() = default;

  // A pulse of the timetable began: the first match while no bell-off countdown
  // was running. Later ticks of the same second, and matches inside the ten
  // seconds, keep the line high without a new call.
  virtual void BellBegan(const ScheduledBell&) {}
  // The bell-off countdown ended a pulse (line low).
  virtual void BellEnded() {}
  // The same, with the moments the device took the pulse's raise and its 0, for
  // a listener that says when and how long it rang. By default BellEnded.
  virtual void BellEndedAt(const PulseEnd&) { BellEnded(); }
  // "ON" and "OFF" of the manual mode.
  virtual void ManualOn() {}
  virtual void ManualOff() {}
  virtual void ModeChanged(ModeChange) {}
  // A write to the bell line failed (the bell logic goes on regardless).
  virtual void PortWriteFailed(lpt::PortCode, std::uint8_t /*value*/) {}
  // A write went through after one or more that failed, `failed` of them in a
  // row: the device took a write again.
  virtual void PortWriteWorksAgain(lpt::PortCode, int /*failed*/) {}
  // The tick read `lastSeen` and next `next`, and no read fell in the whole
  // seconds between them (the clock was set forward, the machine slept, or the
  // program stood still): a bell of one of those seconds did not ring. A bell of
  // a second the tick read was compared, and rang if it was due. `customSheet`:
  // the custom sub-mode ran (every day its own sheet), otherwise the daily one.
  // The press of "Ручной режим" ends the span as a read would (`next` is the
  // press), and the return to automatic mode begins one just before the second
  // of the press: the seconds in between are manual mode's, not the tick's.
  virtual void TimeSkipped(schedule::TDateTime /*lastSeen*/, schedule::TDateTime /*next*/, bool /*customSheet*/) {}
  // A switched-on bell of today's sheet reached its second on a day the school
  // calendar keeps quiet, so it did not ring; once per bell, in the daily sub-mode.
  virtual void BellSilenced(const ScheduledBell&) {}
};

}  // namespace tilora::bell
