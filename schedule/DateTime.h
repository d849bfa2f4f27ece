#pragma once

#include <string>

namespace tilora::schedule {

// Days since 30 December 1899 00:00 local time; the fraction is the time of day.
using TDateTime = double;

// The date every time picker keeps for the whole run: 24 September 2008.
inline constexpr TDateTime PickerDate = 39715.0;

// Time of day of a stored value: |frac(t)| with frac(t) = t - trunc(t), so the
// date part and the sign are ignored (1.375 and -2.75 mean 09:00 and 18:00).
double TimeOfDay(TDateTime t);

// A picker's value after its time of day is set to `timeOfDay` (0 <= timeOfDay < 1):
// the date part of `value` is kept and the new time of day put beside it (after
// the date for dates from 1899-12-30 on, before it for earlier ones, so that
// TimeOfDay reads it back). The date never changes: a time of day too close to
// midnight to be held beside the date becomes the last value of that same day.
// When `value` already has that time of day it comes back
// bit for bit unchanged, so a picker set to its own time neither changes nor
// signals, and a reload after a save leaves every picker as it was.
TDateTime WithTimeOfDay(TDateTime value, double timeOfDay);

// Broken-down local date and time (month 1..12, day 1..31, millisecond 0..999).
struct LocalDateTime {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

TDateTime ToDateTime(const LocalDateTime& local);
// The time of day is rounded to the millisecond first, so a value a hair below a
// whole second still counts as that second.
LocalDateTime FromDateTime(TDateTime t);

// Day of the week of the date part (trunc(t), as for every other helper here),
// Monday = 1 ... Sunday = 7.
int IsoDayOfWeek(TDateTime t);

// The time of day of `t` as text in the long time format, fractions of a second
// dropped. The format is the locale's (strftime "%X" under the LC_TIME that the
// program set from the environment at start-up).
std::string LongTimeText(TDateTime t);

// Replaces the strftime pattern of the long time format ("%X" by default), for
// tests that need a locale whose format differs, such as one without seconds.
void SetLongTimeFormat(const std::string& pattern);

// The source of the current local date and time; tests drive a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TDateTime Now() const = 0;
};

// Reads std::chrono::system_clock through localtime_r.
class SystemClock final : public Clock {
 public:
  TDateTime Now() const override;
};

}  // namespace tilora::schedule
