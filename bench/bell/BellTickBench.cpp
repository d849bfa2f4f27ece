// The cost of one scheduler tick, which runs 100 times a second all day: a full
// sheet (eighteen rows on), no row matching, the clock moving 10 ms per tick.
//
// Instructions per tick: run the fixed-count variant under callgrind and divide
// the program's total by its iterations, less the same run at zero ticks:
//   valgrind --tool=callgrind build/bell_bench --benchmark_filter='Timer1TimerFixed/0/0'
// (and /100000/0; /0/1 and /100000/1 with the school calendar).
#include <benchmark/benchmark.h>

#include "bell/BellController.h"
#include "lpt/LptPortConnection.h"
#include "schedule/Calendar.h"
#include "schedule/ScheduleBook.h"
#include "tests/bell/FakeBellSurface.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakePlatform.h"

namespace {

using namespace tilora;

// Monday 14 December 2026, 10:00:00.
constexpr std::int64_t StartMs = 46'370LL * 86'400'000 + 10LL * 3'600'000;

// A full school year of exceptions (60 entries; or as many as a 20 MB file holds,
// 350 000), none of them on the benchmark's Monday, so the rule's first look at the
// day reads every line: quiet days, ranges and sheets.
schedule::Calendar SchoolYear(int entries = 60) {
  std::string text = "# учебный год\n";
  for (int i = 0; i < entries; ++i) {
    const schedule::Day day = 46'290 + 4 * i;  // from 25 September 2026, every fourth day
    if (day == 46'370) continue;
    const schedule::CalendarEntry entry{day, day + (i % 3 == 0 ? 2 : 0), i % 2 == 0, i % 7, "запись"};
    text += schedule::FormatEntry(entry) + "\n";
  }
  return schedule::Calendar::Parse(text);
}

struct TickRig {
  explicit TickRig(const schedule::DayRule* dayRule = nullptr) : bell{surface, port, clock, dayRule} {
    clock.AdvanceMilliseconds(StartMs);
    // Lessons from 13:00 on: the morning clock never meets them.
    for (int r = 1; r <= schedule::RowsPerSheet; ++r) {
      const double start = (13.0 + 0.5 * r) / 24.0;
      surface.book.SetRow(schedule::RowNumber(0, r), start, start + 0.75 / 24.0, true);
    }
    surface.red[static_cast<std::size_t>(bell::CaptionButton::BitBtn3)] = true;
  }

  std::int64_t nowMs = StartMs;
  fakes::FakeClock clock;
  fakes::FakePlatform platform;
  lpt::TLptPortConnection port{(platform.deviceOpens = {{true}}, platform)};
  bell::test::FakeBellSurface surface{nowMs};
  bell::BellController bell;
};

void Timer1Timer(benchmark::State& state) {
  TickRig rig;
  for (auto _ : state) {
    rig.bell.Timer1Timer();
    rig.clock.AdvanceMilliseconds(10);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Timer1Timer);

// The same tick asking the school calendar which sheet today; the argument is the
// number of its entries. The tick costs the same whatever the calendar's size.
void Timer1TimerWithCalendar(benchmark::State& state) {
  const schedule::Calendar calendar = SchoolYear(static_cast<int>(state.range(0)));
  TickRig rig(&calendar);
  for (auto _ : state) {
    rig.bell.Timer1Timer();
    rig.clock.AdvanceMilliseconds(10);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Timer1TimerWithCalendar)->Arg(60)->Arg(350'000);

// Fixed counts for instruction counting: the difference between the runs of 0 and
// 100 000 ticks is the cost of 100 000 ticks; the second argument 1 adds the calendar.
void Timer1TimerFixed(benchmark::State& state) {
  const schedule::Calendar calendar = SchoolYear();
  TickRig rig(state.range(1) != 0 ? &calendar : nullptr);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      rig.bell.Timer1Timer();
      rig.clock.AdvanceMilliseconds(10);
    }
  }
}
BENCHMARK(Timer1TimerFixed)->Args({0, 0})->Args({100'000, 0})->Args({0, 1})->Args({100'000, 1})->Iterations(1);

}  // namespace
