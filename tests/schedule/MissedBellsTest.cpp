// The bells the program did not ring because it was not running, or the clock
// jumped over them: what the start-up and the clock watch list as missed.

#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schedule/MissedBells.h"
#include "tests/fakes/MemoryBook.h"

namespace tilora::schedule {
namespace {

using ::testing::ElementsAre;

// Monday 14 December 2026 at the given time.
TDateTime Monday(int h, int m, int s = 0, int ms = 0) { return ToDateTime({2026, 12, 14, h, m, s, ms}); }
double Tod(int h, int m, int s = 0) { return (h * 3600 + m * 60 + s) / 86400.0; }

// "sheet 0 row 2 start 2026-12-14 08:55:00"
std::string Text(const TimetableBell& bell) {
  const LocalDateTime l = FromDateTime(bell.time);
  char text[96];
  std::snprintf(text, sizeof text, "sheet %d row %d %s %04d-%02d-%02d %02d:%02d:%02d", bell.sheet, bell.row,
                bell.edge == BellEdge::Start ? "start" : "end", l.year, l.month, l.day, l.hour, l.minute, l.second);
  return text;
}

// The program ended at 07:59 on a Monday and started again at 10:50.
class MissedBellsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Monday (sheet 0): rows 1..4; row 5 is off. Saturday (sheet 5): row 1.
    book.SetRow(RowNumber(0, 1), Tod(8, 0), Tod(8, 45), true);
    book.SetRow(RowNumber(0, 2), Tod(8, 55), Tod(9, 40), true);
    book.SetRow(RowNumber(0, 3), Tod(9, 50), Tod(9, 50), true);  // one bell
    book.SetRow(RowNumber(0, 4), Tod(9, 40), Tod(10, 50), true);  // 09:40 is row 2's
    book.SetRow(RowNumber(0, 5), Tod(10, 0), Tod(10, 10), false);
    book.SetRow(RowNumber(5, 1), Tod(9, 0), Tod(9, 45), true);
    // The custom sheet is never the daily one, Sunday included.
    book.SetRow(RowNumber(6, 1), Tod(12, 0), Tod(12, 45), true);
  }
  std::vector<std::string> Missed(TDateTime after, TDateTime before) {
    std::vector<std::string> texts;
    for (const TimetableBell& bell : MissedBells(book, after, before)) texts.push_back(Text(bell));
    return texts;
  }
  fakes::MemoryBook book;
};

TEST_F(MissedBellsTest, BetweenTwoRunsOnAMonday) {
  EXPECT_THAT(Missed(Monday(7, 59, 12, 345), Monday(10, 50, 0, 500)),
              ElementsAre("sheet 0 row 1 start 2026-12-14 08:00:00",
                          "sheet 0 row 1 end 2026-12-14 08:45:00",
                          "sheet 0 row 2 start 2026-12-14 08:55:00",
                          "sheet 0 row 2 end 2026-12-14 09:40:00",
                          "sheet 0 row 3 start 2026-12-14 09:50:00"))
      << "10:50:00 is the current second: the tick still rings it";
  // The second of the last line rang already.
  EXPECT_THAT(Missed(Monday(8, 0, 0, 4), Monday(8, 50)),
              ElementsAre("sheet 0 row 1 end 2026-12-14 08:45:00"));
}

TEST_F(MissedBellsTest, SundayIsSilentAndAWeekIsTheLimit) {
  // Saturday 12 December 15:00 to Monday 08:30: Sunday rings nothing.
  EXPECT_THAT(Missed(Monday(15, 0) - 2, Monday(8, 30)),
              ElementsAre("sheet 0 row 1 start 2026-12-14 08:00:00"));
  // Three weeks off: only the last seven days count (from Monday 7th 10:50).
  const std::vector<std::string> missed = Missed(Monday(10, 50) - 21, Monday(10, 50));
  ASSERT_FALSE(missed.empty());
  EXPECT_EQ(missed.front(), "sheet 5 row 1 start 2026-12-12 09:00:00");
  EXPECT_EQ(missed.size(), 2u + 5u);  // Saturday's two and Monday's five
}

// The school calendar decides the day's sheet: a quiet Monday misses nothing, a
// Saturday on Monday's sheet misses Monday's bells.
TEST_F(MissedBellsTest, TheCalendarsQuietDaysAndSheetsCount) {
  struct Rule final : DayRule {
    DaySheet SheetOn(TDateTime now) const override {
      const int weekday = IsoDayOfWeek(now);
      if (weekday == 1) return {0, false};
      if (weekday == 6) return {0, true};
      return WeekdaySheet(now);
    }
    std::string Describe(TDateTime) const override { return {}; }
  } rule;
  EXPECT_THAT(MissedBells(book, Monday(7, 0), Monday(11, 0), &rule), ::testing::IsEmpty());
  const std::vector<TimetableBell> saturday = MissedBells(book, Monday(7, 0) - 2, Monday(11, 0) - 2, &rule);
  ASSERT_EQ(saturday.size(), 6u);
  EXPECT_EQ(Text(saturday.front()), "sheet 0 row 1 start 2026-12-12 08:00:00");
}

}  // namespace
}  // namespace tilora::schedule
