#pragma once

#include <string>

#include "schedule/DateTime.h"

namespace tilora::schedule {

// The sheet the daily sub-mode follows on a day, and whether its switched-on rows
// ring. A day that does not ring still shows its sheet, with every row copied off.
struct DaySheet {
  int sheet = 0;  // 0..6
  bool rings = true;
  bool operator==(const DaySheet&) const = default;
};

// The week as it is without exceptions: Monday..Saturday follow sheets 0..5 and
// ring; Sunday shows the custom sheet and rings nothing.
DaySheet WeekdaySheet(TDateTime now);

// Which sheet today: what the daily tick asks before it copies today's rows. The
// school calendar answers it; without one the week above holds.
class DayRule {
 public:
  virtual ~DayRule() = default;
  // Asked on every daily tick (every 10 ms): must be cheap and must not throw.
  virtual DaySheet SheetOn(TDateTime now) const = 0;
  // The exception in force on the day of `now` in words, "тихо, зимние каникулы"
  // or "лист Понедельник"; empty on an ordinary day.
  virtual std::string Describe(TDateTime now) const = 0;
};

}  // namespace tilora::schedule
