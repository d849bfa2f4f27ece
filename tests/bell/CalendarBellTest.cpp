// The bell under the school calendar, on the fake clock: which days ring, by which
// sheet, in the daily and the custom sub-mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "schedule/Calendar.h"
#include "tests/bell/BellRig.h"

namespace tilora::bell::test {
namespace {

using ::testing::ElementsAreArray;
using schedule::Calendar;

Ms DateStart(int year, int month, int day) {
  return static_cast<Ms>(schedule::DayOf(schedule::ToDateTime({year, month, day}))) * MsPerDay;
}

// "2026-12-14 08:00:00.003 $378=255": every port write the bell made, with its date.
std::string WriteText(Ms at, const BellEvent::Write& write) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %s $%X=%d", schedule::DayText(static_cast<int>(at / MsPerDay)).c_str(),
                ClockText(at).c_str(), static_cast<unsigned>(write.base), write.value);
  return text;
}

// Records every write of the rig from now on.
std::vector<std::string>& RecordWrites(BellRig& rig, std::vector<std::string>& log) {
  rig.onEvent = [&log](const BellEvent& event) {
    for (const auto& write : event.writes) log.push_back(WriteText(event.at, write));
  };
  return log;
}

// Row 1 of each sheet rings at its own minute: Monday's at 08:00, Tuesday's at
// 08:01, ... Saturday's at 08:05, the custom sheet's at 08:06. So the minute of a
// bell tells which sheet rang.
void OneBellPerSheet(fakes::MemoryBook& book) {
  for (int sheet = 0; sheet < schedule::SheetCount; ++sheet) {
    const double start = TimeOfDay(8, sheet, 0);
    book.SetRow(schedule::RowNumber(sheet, 1), start, start, true);
  }
}

struct DayCase {
  std::string name;
  std::string calendar;
  Ms date;
  bool custom;                      // the custom sub-mode instead of the daily one
  std::vector<std::string> rings;   // the times the line went high
  int page;                         // the sheet in front at the end
};

void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }

class CalendarDay : public ::testing::TestWithParam<DayCase> {};

const char* const WinterBreak = "2026-12-28..2027-01-08 тихо # зимние каникулы\n";

INSTANTIATE_TEST_SUITE_P(
    Bell, CalendarDay,
    ::testing::Values(
        DayCase{"OrdinaryMonday", "", DateStart(2026, 12, 14), false, {"08:00:00.003"}, 0},
        DayCase{"QuietDayDaily", "2026-12-16 тихо\n", DateStart(2026, 12, 16), false, {}, 2},
        DayCase{"QuietDayCustomRingsAnyway", "2026-12-16 тихо\n", DateStart(2026, 12, 16), true,
                {"08:06:00.003"}, schedule::CustomSheet},
        DayCase{"SaturdayFollowsMonday", "2026-12-19 лист Понедельник\n", DateStart(2026, 12, 19), false,
                {"08:00:00.003"}, 0},
        DayCase{"SundayStaysSilent", "", DateStart(2026, 12, 20), false, {}, schedule::CustomSheet},
        DayCase{"SundayGivenTheCustomSheet", "2026-12-20 лист Произвольный\n", DateStart(2026, 12, 20), false,
                {"08:06:00.003"}, schedule::CustomSheet},
        DayCase{"SaturdayBeforeTheBreak", WinterBreak, DateStart(2026, 12, 26), false, {"08:05:00.003"}, 5},
        DayCase{"FirstDayOfTheBreak", WinterBreak, DateStart(2026, 12, 28), false, {}, 0},
        DayCase{"NewYearsEve", WinterBreak, DateStart(2026, 12, 31), false, {}, 3},
        DayCase{"NewYearsDay", WinterBreak, DateStart(2027, 1, 1), false, {}, 4},
        DayCase{"LastDayOfTheBreak", WinterBreak, DateStart(2027, 1, 8), false, {}, 4},
        DayCase{"FirstMondayAfterTheBreak", WinterBreak, DateStart(2027, 1, 11), false, {"08:00:00.003"}, 0},
        DayCase{"LaterLineWinsInsideTheBreak", std::string(WinterBreak) + "2027-01-04 лист Пятница\n",
                DateStart(2027, 1, 4), false, {"08:04:00.003"}, 4}),
    [](const auto& info) { return info.param.name; });

TEST_P(CalendarDay, RingsBySheetOfTheDay) {
  const DayCase& c = GetParam();
  const Calendar calendar = Calendar::Parse(c.calendar);
  ASSERT_THAT(calendar.Errors(), ::testing::IsEmpty());
  BellRig rig(c.date + At(7, 59, 30, 3), true, &calendar);
  OneBellPerSheet(rig.Surface().book);
  if (c.custom) rig.Click(6);
  rig.RunTo(c.date + At(8, 7, 0));

  std::vector<std::string> rings;
  for (const std::string& line : rig.Timeline()) {
    if (line.find("Shape1 shown") != std::string::npos) rings.push_back(line.substr(0, 12));
  }
  EXPECT_THAT(rings, ElementsAreArray(c.rings));
  EXPECT_EQ(rig.Surface().book.ActivePage(), c.page);
}

// Every weekday sheet rings at 08:00 and 08:45; Saturday's own sheet at 09:00, so a
// Saturday that follows Monday's sheet shows. The custom sheet's boxes are ticked
// too: Sunday stays silent all the same.
void SchoolWeek(fakes::MemoryBook& book) {
  for (int sheet = 0; sheet < schedule::SheetCount; ++sheet) {
    const bool saturday = sheet == 5;
    book.SetRow(schedule::RowNumber(sheet, 1), saturday ? TimeOfDay(9, 0, 0) : TimeOfDay(8, 0, 0),
                saturday ? TimeOfDay(9, 45, 0) : TimeOfDay(8, 45, 0), true);
  }
}

std::vector<std::string> SchoolDay(const char* date) {
  const std::string d = date;
  return {d + " 08:00:00.003 $378=255", d + " 08:00:10.003 $378=0", d + " 08:45:00.003 $378=255",
          d + " 08:45:10.003 $378=0"};
}

// Monday 14 to Sunday 20 December 2026 with a holiday on Wednesday and Saturday
// worked as a Monday, as the port saw it. The tick comes once a second (at .003),
// which every bell time still meets; midnights pass inside the run.
TEST(CalendarWeek, HolidayAndSwappedDayAsThePortSawThem) {
  const Calendar calendar = Calendar::Parse(
      "2026-12-16 тихо # праздник\n"
      "2026-12-19 лист Понедельник # отработка за праздник\n");
  BellRig rig(DateStart(2026, 12, 14) + At(7, 59, 30, 3), true, &calendar);
  SchoolWeek(rig.Surface().book);
  rig.Timer1().SetPeriod(1'000);
  std::vector<std::string> log;
  RecordWrites(rig, log);
  rig.RunTo(DateStart(2026, 12, 21));

  std::vector<std::string> expected{"2026-12-14 07:59:40.003 $378=0"};  // the start-up firing of Timer2
  for (const char* day : {"2026-12-14", "2026-12-15", "2026-12-17", "2026-12-18", "2026-12-19"}) {
    for (const std::string& line : SchoolDay(day)) expected.push_back(line);
  }
  EXPECT_THAT(log, ElementsAreArray(expected));
}

// "Сегодня без звонков" at 09:00 on Monday: Monday's later bells stay silent, and
// Tuesday rings all of its own.
TEST(CalendarWeek, QuietFromMidDaySilencesTheRestOfTheDayOnly) {
  Calendar calendar;
  const Ms monday = DateStart(2026, 12, 14);
  BellRig rig(monday + At(7, 59, 30, 3), true, &calendar);
  for (int sheet : {0, 1}) {
    rig.Surface().book.SetRow(schedule::RowNumber(sheet, 1), TimeOfDay(8, 0, 0), TimeOfDay(8, 45, 0), true);
    rig.Surface().book.SetRow(schedule::RowNumber(sheet, 2), TimeOfDay(10, 0, 0), TimeOfDay(10, 45, 0), true);
  }
  rig.Timer1().SetPeriod(1'000);
  std::vector<std::string> log;
  RecordWrites(rig, log);

  rig.RunTo(monday + At(9, 0, 0));
  calendar.SetQuiet(schedule::DayOf(schedule::ToDateTime({2026, 12, 14})), true);
  rig.RunTo(monday + MsPerDay + At(11, 0, 0));

  EXPECT_EQ(calendar.Text(), "2026-12-14 тихо\n");
  EXPECT_THAT(log, ElementsAreArray({
                       "2026-12-14 07:59:40.003 $378=0",
                       "2026-12-14 08:00:00.003 $378=255",
                       "2026-12-14 08:00:10.003 $378=0",
                       "2026-12-14 08:45:00.003 $378=255",
                       "2026-12-14 08:45:10.003 $378=0",
                       "2026-12-15 08:00:00.003 $378=255",
                       "2026-12-15 08:00:10.003 $378=0",
                       "2026-12-15 08:45:00.003 $378=255",
                       "2026-12-15 08:45:10.003 $378=0",
                       "2026-12-15 10:00:00.003 $378=255",
                       "2026-12-15 10:00:10.003 $378=0",
                       "2026-12-15 10:45:00.003 $378=255",
                       "2026-12-15 10:45:10.003 $378=0",
                   }));
}

}  // namespace
}  // namespace tilora::bell::test
