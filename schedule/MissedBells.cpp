/*
 * Lists the bells that fell between two moments. It walks the days of the interval, asks the rule
 * or the plain week for each day's sheet, and puts each checked row's start and end on that date.
 * Bells outside the interval or sharing a second are dropped, and the rest are sorted by time.
 */
#include "schedule/MissedBells.h"

#include <algorithm>
#include <cmath>

namespace tilora::schedule {
namespace {

// The whole second of `t` (its milliseconds dropped).
LocalDateTime Second(TDateTime t) {
  LocalDateTime l = FromDateTime(t);
  l.millisecond = 0;
  return l;
}

}  // namespace

std::vector<TimetableBell> MissedBells(const ScheduleBook& book, TDateTime after, TDateTime before, const DayRule* rule) {
  std::vector<TimetableBell> missed;
  if (before - after > 7.0) after = before - 7.0;
  const TDateTime from = ToDateTime(Second(after));
  const TDateTime to = ToDateTime(Second(before));
  if (!(from < to)) return missed;
  for (double day = std::floor(from); day <= std::floor(to); day += 1.0) {
    const DaySheet today = rule ? rule->SheetOn(day) : WeekdaySheet(day);
    if (!today.rings) continue;
    const int sheet = today.sheet;
    const LocalDateTime date = FromDateTime(day);
    const std::size_t first = missed.size();
    for (int row = 1; row <= RowsPerSheet; ++row) {
      const int n = RowNumber(sheet, row);
      if (!book.IsChecked(n)) continue;
      TDateTime startAt = -1;
      for (const BellEdge edge : {BellEdge::Start, BellEdge::End}) {
        const int picker = edge == BellEdge::Start ? StartPicker(n) : EndPicker(n);
        LocalDateTime at = Second(PickerDate + TimeOfDay(book.PickerValue(picker)));
        at.year = date.year;
        at.month = date.month;
        at.day = date.day;
        // Every time compared here is built from whole-second fields by ToDateTime, so two bells
        // of the same second are equal as doubles and == is reliable.
        const TDateTime t = ToDateTime(at);
        if (edge == BellEdge::Start) startAt = t;
        else if (t == startAt) continue;  // the tick rings a row once per second
        if (!(from < t && t < to)) continue;
        bool claimed = false;
        // Searches only this day's bells, from `first` on; rows run upwards, so the lowest row
        // keeps a shared second.
        for (std::size_t i = first; i < missed.size(); ++i) claimed = claimed || missed[i].time == t;
        if (!claimed) missed.push_back({sheet, row, edge, t});
      }
    }
  }
  // Days are already in order, but rows within a sheet need not be.
  std::stable_sort(missed.begin(), missed.end(),
                   [](const TimetableBell& a, const TimetableBell& b) { return a.time < b.time; });
  return missed;
}

}  // namespace tilora::schedule
