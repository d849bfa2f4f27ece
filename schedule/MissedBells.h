#pragma once

#include <vector>

#include "schedule/DateTime.h"
#include "schedule/DayRule.h"
#include "schedule/ScheduleBook.h"

namespace tilora::schedule {

// Which of a row's two times a bell is.
enum class BellEdge { Start, End };

// One bell of the timetable: a switched-on row's start or end on a sheet.
struct TimetableBell {
  int sheet = 0;            // 0..5 Monday..Saturday, 6 the custom sheet
  int row = 1;              // 1..18
  BellEdge edge = BellEdge::Start;
  TDateTime time = 0;       // the row's time; where a day is known, date and time of day
};

// The timetable's switched-on bells, sheets as the daily sub-mode uses them
// (the school calendar's `rule` where given: its quiet days silent, its sheet of
// the day; otherwise Monday..Saturday, Sunday silent), whose second lies strictly
// after the second of `after` and strictly before the second of `before` (the
// tick still rings a bell of the current second). At most seven days before
// `before` are looked at. A row's end that shares its start's second, and a
// second that an earlier row already claims, are one bell, as the tick rings
// them. In time order; `time` carries date and time of day. What the program
// did not ring because it was not running, or the clock jumped over it.
std::vector<TimetableBell> MissedBells(const ScheduleBook& book, TDateTime after, TDateTime before,
                                       const DayRule* rule = nullptr);

}  // namespace tilora::schedule
