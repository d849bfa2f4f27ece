#pragma once

#include "schedule/DateTime.h"
#include "schedule/DayRule.h"
#include "schedule/LessonRecord.h"
#include "schedule/ScheduleBook.h"

namespace tilora::schedule {

// Daily sub-mode: brings today's sheet to the front and copies its eighteen rows
// (start, end, box) into `table`. Without a `rule` that is the sheet of today's
// weekday, Monday..Saturday sheets 0..5; Sunday has no sheet of its own: the custom
// sheet comes to the front and its times are copied with every row off, so nothing
// rings on a Sunday whatever its boxes say. A `rule` (the school calendar) may name
// another sheet for the day, or keep the day's sheet with every row off.
// The day is read from `clock` on every call, so the first call after midnight (or
// after the system date changed) switches sheets by itself. Runs on every 10 ms tick:
// no allocation, one page switch at most.
void LoadTodayLessons(ScheduleBook& book, const Clock& clock, TodayLessonsTable& table,
                      const DayRule* rule = nullptr);
// The same for the instant `now`, read once by the caller.
void LoadTodayLessons(ScheduleBook& book, TDateTime now, TodayLessonsTable& table, const DayRule* rule = nullptr);

// Custom sub-mode: brings the custom sheet (rows 109..126) to the front and copies
// its rows with their boxes, on any day of the week, Sunday included.
void LoadCustomLessons(ScheduleBook& book, TodayLessonsTable& table);

}  // namespace tilora::schedule
