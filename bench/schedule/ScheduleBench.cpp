/*
 * Times two paths of the schedule over an in-memory book: a save to a file followed by a load, and
 * the copy of one day's rows. The save works in a temporary folder of its own, prepared before the
 * timed loop and removed after it, so the loop measures Save and Load alone.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "schedule/ScheduleFile.h"
#include "schedule/TodayLessons.h"
#include "tests/fakes/FakeClock.h"
#include "tests/fakes/MemoryBook.h"

namespace {

using namespace tilora::schedule;
using tilora::fakes::FakeClock;
using tilora::fakes::MemoryBook;

// The save button: all 126 rows written in place, then read back into the controls.
void BM_SaveAndLoad(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "schedule-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::filesystem::path dir = pattern;
  MemoryBook book;
  // Row 126 gets 0.63 and 0.84: both values grow with n and stay below 1.
  for (int n = 1; n <= RowCount; ++n) book.SetRow(n, n / 200.0, n / 150.0, n % 2 == 0);
  ScheduleFile file((dir / ScheduleFileName).string());
  file.CreateIfMissing(book);
  for (auto _ : state) {
    file.Save(book);
    file.Load(book);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SaveAndLoad);

// One tick's copy of today's rows (a Wednesday).
void BM_LoadTodayLessons(benchmark::State& state) {
  MemoryBook book;
  FakeClock clock(39715.5);
  TodayLessonsTable table{};
  for (auto _ : state) {
    LoadTodayLessons(book, clock, table);
    benchmark::DoNotOptimize(table);
  }
}
BENCHMARK(BM_LoadTodayLessons);

}  // namespace
