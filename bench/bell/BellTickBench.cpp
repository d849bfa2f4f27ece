// The cost of one scheduler tick, which runs 100 times a second all day: a full
// sheet (eighteen rows on), no row matching, the clock moving 10 ms per tick.
//
// Instructions per tick: run the fixed-count variant under callgrind and divide
// the program's total by its iterations, less the same run at zero ticks:
//   valgrind --tool=callgrind build/bell_bench --benchmark_filter=Timer1TimerFixed
#include <benchmark/benchmark.h>

#include "bell/BellController.h"
#include "lpt/LptPortConnection.h"
#include "schedule/ScheduleBook.h"
#include "tests/bell/FakeBellSurface.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/FakePlatform.h"

namespace {

using namespace tilora;

// Monday 14 December 2026, 10:00:00.
constexpr std::int64_t StartMs = 46'370LL * 86'400'000 + 10LL * 3'600'000;

struct TickRig {
  std::int64_t nowMs = StartMs;
  fakes::FakeClock clock;
  fakes::FakePlatform platform;
  lpt::TLptPortConnection port{(platform.deviceOpens = {{true}}, platform)};
  bell::test::FakeBellSurface surface{nowMs};
  bell::BellController bell{surface, port, clock};

  TickRig() {
    clock.AdvanceMilliseconds(StartMs);
    // Lessons from 13:00 on: the morning clock never meets them.
    for (int r = 1; r <= schedule::RowsPerSheet; ++r) {
      const double start = (13.0 + 0.5 * r) / 24.0;
      surface.book.SetRow(schedule::RowNumber(0, r), start, start + 0.75 / 24.0, true);
    }
    surface.red[static_cast<std::size_t>(bell::CaptionButton::BitBtn3)] = true;
  }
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

// Fixed counts for instruction counting: the difference between the two runs is
// the cost of 100 000 ticks.
void Timer1TimerFixed(benchmark::State& state) {
  TickRig rig;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      rig.bell.Timer1Timer();
      rig.clock.AdvanceMilliseconds(10);
    }
  }
}
BENCHMARK(Timer1TimerFixed)->Arg(0)->Arg(100'000)->Iterations(1);

}  // namespace
