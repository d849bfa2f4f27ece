/*
 * Fills the lesson table from one sheet of the book. The day is first resolved to a sheet and a
 * ringing flag, by the rule or else by the weekday; that sheet is then brought to the front and
 * its rows are copied.
 */
#include "schedule/TodayLessons.h"

namespace tilora::schedule {
namespace {

constexpr int Sunday = 7;

// The rows of `sheet` into `table`; with `readBoxes` false every row is copied off
// and the boxes are not read at all.
void CopySheet(const ScheduleBook& book, int sheet, bool readBoxes, TodayLessonsTable& table) {
  for (int row = 1; row <= RowsPerSheet; ++row) {
    // Rows count from 1 but the table from 0, so row 1 lands in table[0].
    const int n = RowNumber(sheet, row);
    TLessonRecord& lesson = table[row - 1];
    lesson.StartTime = book.PickerValue(StartPicker(n));
    lesson.EndTime = book.PickerValue(EndPicker(n));
    lesson.Enabled = readBoxes && book.IsChecked(n);
  }
}

}  // namespace

DaySheet WeekdaySheet(TDateTime now) {
  const int day = IsoDayOfWeek(now);
  // ISO days run from Monday, 1, to Sunday, 7, so Saturday, 6, gives sheet 5.
  return day == Sunday ? DaySheet{CustomSheet, false} : DaySheet{day - 1, true};
}

void LoadTodayLessons(ScheduleBook& book, const Clock& clock, TodayLessonsTable& table, const DayRule* rule) {
  LoadTodayLessons(book, clock.Now(), table, rule);
}

void LoadTodayLessons(ScheduleBook& book, TDateTime now, TodayLessonsTable& table, const DayRule* rule) {
  const DaySheet today = rule ? rule->SheetOn(now) : WeekdaySheet(now);
  book.SetActivePage(today.sheet);
  CopySheet(book, today.sheet, today.rings, table);
}

void LoadCustomLessons(ScheduleBook& book, TodayLessonsTable& table) {
  book.SetActivePage(CustomSheet);
  CopySheet(book, CustomSheet, true, table);
}

}  // namespace tilora::schedule
