/*
 * Pins the arithmetic on TDateTime values, whose whole part is a day and whose fraction, taken
 * without its sign, is the time of day. The cases move between stored values, calendar fields,
 * weekdays and clock text, and dwell on negative values and on fractions so near midnight that
 * plain addition would change the day. A last test fixes how a sheet and row become a row number
 * and two picker numbers.
 */
#include "schedule/DateTime.h"

#include <clocale>
#include <cmath>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "schedule/ScheduleBook.h"

namespace tilora::schedule {
namespace {

TEST(DateTimeTest, TimeOfDayIgnoresDateAndSign) {
  struct Case {
    TDateTime stored;
    double timeOfDay;
  };
  // These fractions are exact in binary, so the results can be compared without a tolerance.
  for (const Case c : {Case{1.375, 0.375}, Case{-2.75, 0.75}, Case{39715.375, 0.375},
                       Case{39715.0, 0.0}, Case{-0.25, 0.25}}) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(TimeOfDay(c.stored), c.timeOfDay);
  }
}

TEST(DateTimeTest, WithTimeOfDayKeepsTheDateAndReturnsAnEqualValueUnchanged) {
  EXPECT_EQ(WithTimeOfDay(PickerDate, 0.375), 39715.375);
  EXPECT_EQ(WithTimeOfDay(39715.375, 0.75), 39715.75);
  // The date is -2 and the new time is added away from zero: -2 - 0.25 = -2.25.
  EXPECT_EQ(WithTimeOfDay(-2.75, 0.25), -2.25);
  // A value whose fraction is not exactly representable next to 39715 keeps its
  // own bits when set to its own time of day.
  const double odd = 39715.123456789;
  EXPECT_EQ(WithTimeOfDay(odd, TimeOfDay(odd)), odd);
  // A hair below midnight rounds to the next day beside 39715; the date must stay.
  const double lateNight = TimeOfDay(-7.999999999999997);
  EXPECT_EQ(WithTimeOfDay(PickerDate, lateNight), std::nextafter(PickerDate + 1, PickerDate));
  EXPECT_EQ(WithTimeOfDay(-39715.5, lateNight), std::nextafter(-39716.0, -39715.0));
}

// Negative values are cut toward zero, not floored: -1.25 is day -1, a Friday, while flooring
// would make it day -2, a Thursday.
TEST(DateTimeTest, IsoDayOfWeekAcrossAWeekAndTheEpoch) {
  struct Case {
    TDateTime t;
    int day;
  };
  // 39713 is Monday 22 September 2008; day 0 is Saturday 30 December 1899.
  for (const Case c : {Case{39713.0, 1}, Case{39714.5, 2}, Case{39715.99, 3}, Case{39716.0, 4},
                       Case{39717.0, 5}, Case{39718.0, 6}, Case{39719.25, 7}, Case{39720.0, 1},
                       Case{-2.0, 4}, Case{-1.25, 5}, Case{-0.5, 6}, Case{0.0, 6}, Case{0.75, 6},
                       Case{1.0, 7}, Case{2.0, 1}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(IsoDayOfWeek(c.t), c.day);
  }
}

TEST(DateTimeTest, LocalDateTimeRoundTrip) {
  struct Case {
    LocalDateTime local;
    TDateTime t;
  };
  // 1900 was no leap year, so 1 March is day 61, straight after 28 February as day 60.
  for (const Case& c : {Case{{2008, 9, 24, 9, 0, 0, 0}, 39715.375},
                        Case{{1899, 12, 30, 18, 0, 0, 0}, 0.75},
                        Case{{1899, 12, 29, 6, 0, 0, 0}, -1.25},
                        Case{{1900, 3, 1, 0, 0, 0, 0}, 61.0}}) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(ToDateTime(c.local), c.t);
    const LocalDateTime back = FromDateTime(c.t);
    EXPECT_EQ(std::tie(back.year, back.month, back.day, back.hour, back.minute, back.second),
              std::tie(c.local.year, c.local.month, c.local.day, c.local.hour, c.local.minute,
                       c.local.second));
  }
}

TEST(DateTimeTest, FromDateTimeRoundsAHairBelowASecondUp) {
  const double hair = 1e-10;  // about 9 microseconds
  struct Case {
    TDateTime t;
    LocalDateTime expected;
  };
  // The last value is about -0.9999999999: day 0 just before midnight, so rounding carries forward
  // to day 1, 31 December, although the number is negative.
  for (const Case& c : {Case{39715.375 - hair, {2008, 9, 24, 9, 0, 0, 0}},
                        Case{39716.0 - hair, {2008, 9, 25, 0, 0, 0, 0}},
                        Case{-0.0 - (1.0 - hair), {1899, 12, 31, 0, 0, 0, 0}}}) {
    SCOPED_TRACE(c.t);
    const LocalDateTime local = FromDateTime(c.t);
    EXPECT_EQ(std::tie(local.year, local.month, local.day, local.hour, local.minute, local.second,
                       local.millisecond),
              std::tie(c.expected.year, c.expected.month, c.expected.day, c.expected.hour,
                       c.expected.minute, c.expected.second, c.expected.millisecond));
  }
}

TEST(DateTimeTest, LongTimeTextUnderTheCLocale) {
  // setlocale returns storage that a later call may overwrite, so the name is copied before the
  // locale changes.
  const std::string saved = std::setlocale(LC_TIME, nullptr);
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(LongTimeText(39715.375), "09:00:00");
  EXPECT_EQ(LongTimeText(-2.75), "18:00:00");
  EXPECT_EQ(LongTimeText(39716.0 - 1e-10), "00:00:00");
  // 7.6 seconds print as 07: fractions of a second are cut, and just a hair below the next second
  // is rounded up.
  EXPECT_EQ(LongTimeText(39715.0 + (13 * 3600 + 5 * 60 + 7.6) / 86400), "13:05:07");
  std::setlocale(LC_TIME, saved.c_str());
}

TEST(NumberingTest, RowsResolveToTheirPickersAndBox) {
  struct Case {
    int sheet, row, n, start, end;
  };
  // Each sheet has 18 rows, so sheet 2 row 9 is 2 * 18 + 9 = 45, with pickers 2 * 45 - 1 = 89 and
  // 90.
  for (const Case c : {Case{0, 1, 1, 1, 2}, Case{0, 18, 18, 35, 36}, Case{1, 1, 19, 37, 38},
                       Case{2, 9, 45, 89, 90}, Case{3, 10, 64, 127, 128},
                       Case{4, 18, 90, 179, 180}, Case{5, 1, 91, 181, 182},
                       Case{5, 18, 108, 215, 216}, Case{6, 1, 109, 217, 218},
                       Case{6, 18, 126, 251, 252}}) {
    SCOPED_TRACE(testing::Message() << "sheet " << c.sheet << " row " << c.row);
    const int n = RowNumber(c.sheet, c.row);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(StartPicker(n), c.start);
    EXPECT_EQ(EndPicker(n), c.end);
  }
}

}  // namespace
}  // namespace tilora::schedule
