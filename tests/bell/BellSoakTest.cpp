#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "schedule/ScheduleBook.h"
#include "tests/bell/BellRig.h"

namespace tilora::bell::test {
namespace {

using schedule::CustomSheet;
using schedule::RowNumber;
using schedule::RowsPerSheet;
using schedule::SheetCount;

// The timetable of one sheet as times of day in milliseconds, start then end for
// rows 1..18. Lessons spread over the day and shifted a little per sheet, with the
// awkward cases mixed in: an end and the next start in the same second, a start five
// seconds after an end, a start exactly ten seconds after an end (it falls in the
// second of the bell-off), a row whose start equals its end, two rows sharing a
// start, and a pulse at 23:59:57 that runs across midnight into the next day, whose
// own early rows ring at 00:00:00 and 00:00:04.
std::vector<std::pair<Ms, Ms>> SheetTimes(int sheet) {
  std::vector<std::pair<Ms, Ms>> rows(RowsPerSheet);
  for (int r = 1; r <= RowsPerSheet; ++r) {
    const Ms start = At(6, 30, 0) + (r - 1) * At(0, 55, 0) + sheet * 13 * MsPerSecond;
    rows[r - 1] = {start, start + At(0, 45, 0)};
  }
  rows[1].first = rows[0].second;
  rows[3].first = rows[2].second + 5 * MsPerSecond;
  rows[4].second = rows[4].first;
  rows[6].first = rows[5].first;
  rows[8].first = rows[7].second + 10 * MsPerSecond;
  rows[16] = {At(23, 59, 57), At(0, 0, 4)};
  rows[17].first = At(0, 0, 0);
  return rows;
}

struct SoakCase {
  const char* name;
  bool custom;
};

void PrintTo(const SoakCase& c, std::ostream* os) { *os << c.name; }

class BellSoak : public ::testing::TestWithParam<SoakCase> {};

// A week, Monday to Sunday, from Sunday 23:59 before it to Monday 00:01 after it,
// every row of every sheet switched on. The tick comes at least once in every
// second (every 997 ms, so its phase wanders) and every 10 ms from one second
// before each bell time of the sheet in use to eleven seconds after it; the
// bell-off timer fires when due.
TEST_P(BellSoak, WalksAWeek) {
  const bool custom = GetParam().custom;
  const Ms begin = DayStart(1) - At(0, 1, 0);
  const Ms end = DayStart(8) + At(0, 1, 0);

  BellRig rig(begin);
  rig.keepTimeline = false;
  for (int sheet = 0; sheet < SheetCount; ++sheet) {
    const auto times = SheetTimes(sheet);
    for (int r = 1; r <= RowsPerSheet; ++r) {
      rig.Surface().book.SetRow(RowNumber(sheet, r), static_cast<double>(times[r - 1].first) / MsPerDay,
                                static_cast<double>(times[r - 1].second) / MsPerDay, true);
    }
  }
  if (custom) rig.Click(6);

  // The seconds (fake time / 1000) of the bell times of the sheet each day shows,
  // and those among them that must ring: all but a Sunday's in the daily sub-mode.
  std::set<Ms> shownSeconds;
  std::set<Ms> bellSeconds;
  for (int weekday = 0; weekday <= 8; ++weekday) {  // Sunday before .. Monday after
    const int iso = (weekday + 6) % 7 + 1;
    const int sheet = custom || iso == 7 ? CustomSheet : iso - 1;
    for (const auto& [start, finish] : SheetTimes(sheet)) {
      for (const Ms t : {start, finish}) {
        const Ms second = (DayStart(weekday) + t) / MsPerSecond;
        shownSeconds.insert(second);
        if (custom || iso != 7) bellSeconds.insert(second);
      }
    }
  }

  auto sheetOf = [custom](Ms at) {
    const Ms days = (at - DayStart(1) - (at < DayStart(1) ? MsPerDay - 1 : 0)) / MsPerDay;  // floor
    const int iso = static_cast<int>((days % 7 + 7) % 7) + 1;
    return custom || iso == 7 ? CustomSheet : iso - 1;
  };

  std::vector<std::string> faults;
  auto fault = [&faults](Ms at, const std::string& what) {
    static constexpr const char* Days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const Ms day = (at - DayStart(1) + 7 * MsPerDay) / MsPerDay % 7;
    if (faults.size() < 20) faults.push_back(std::string(Days[day]) + " " + ClockText(at) + ": " + what);
  };
  bool high = false;
  Ms pulseStart = 0;
  Ms lastTickSecond = -1;
  int pulses = 0;
  int bellSecondsChecked = 0;
  int ringsOnSunday = 0;

  rig.onEvent = [&](const BellEvent& event) {
    const Ms second = event.at / MsPerSecond;
    for (const auto& write : event.writes) {
      if (write.base != 0x378) fault(event.at, "write to another port");
      if (write.value == 255) {
        if (!bellSeconds.contains(second)) fault(event.at, "rang outside the timetable");
        if (!custom && sheetOf(event.at) == CustomSheet) ++ringsOnSunday;
      }
    }
    const bool nowHigh = rig.Line(0x378) == 255;
    if (nowHigh && !high) {
      pulseStart = event.at;
      ++pulses;
    }
    if (!nowHigh && high) {
      if (event.name != "Timer2") fault(event.at, "line lowered by " + event.name);
      if (event.at - pulseStart > 10 * MsPerSecond) fault(event.at, "pulse longer than ten seconds");
    }
    high = nowHigh;
    if (rig.Surface().IsShown(Element::Shape1) != high) fault(event.at, "indicator differs from the line");

    if (event.name != "Timer1") return;
    if (second != lastTickSecond && bellSeconds.contains(second)) {
      // The first tick of a bell second raises the line, or finds the pulse running.
      ++bellSecondsChecked;
      if (!high) fault(event.at, "bell second without a pulse");
    }
    lastTickSecond = second;
    if (rig.Surface().book.ActivePage() != sheetOf(event.at)) fault(event.at, "wrong sheet in front");
  };

  // Dense ticks around every bell time of the sheet in use, sparse ticks between.
  std::vector<std::pair<Ms, Ms>> dense;
  for (const Ms second : shownSeconds) {
    const Ms from = std::max(begin, (second - 1) * MsPerSecond);
    const Ms to = std::min(end, (second + 11) * MsPerSecond);
    if (from >= to) continue;
    if (!dense.empty() && from <= dense.back().second) {
      dense.back().second = std::max(dense.back().second, to);
    } else {
      dense.emplace_back(from, to);
    }
  }
  for (const auto& [from, to] : dense) {
    rig.Timer1().SetPeriod(997);
    rig.RunTo(from);
    rig.Timer1().SetPeriod(10);
    rig.RunTo(to);
  }
  rig.Timer1().SetPeriod(997);
  rig.RunTo(end);

  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_EQ(ringsOnSunday, 0);
  // Every bell second of the week met its first tick, and the pulses are those the
  // timetable calls for: a bell second starts one unless the pulse begun less than
  // ten seconds before still runs (ten seconds after, it falls in the second of the
  // bell-off and starts the next).
  int expectedChecks = 0;
  int expectedPulses = 0;
  Ms lastPulse = 0;
  for (const Ms second : bellSeconds) {
    if (second * MsPerSecond < begin || second * MsPerSecond >= end) continue;
    ++expectedChecks;
    if (expectedPulses == 0 || second - lastPulse >= 10) {
      ++expectedPulses;
      lastPulse = second;
    }
  }
  EXPECT_EQ(bellSecondsChecked, expectedChecks);
  EXPECT_EQ(pulses, expectedPulses);
}

INSTANTIATE_TEST_SUITE_P(Bell, BellSoak, ::testing::Values(SoakCase{"Daily", false}, SoakCase{"Custom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tilora::bell::test
