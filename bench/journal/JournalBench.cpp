// The journal's cost per line as the bell pays it: the line formatted with its
// stamp and appended to a file with one write (page cache, no fsync), and the
// bell line's own wording.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "journal/BellJournal.h"
#include "journal/Journal.h"
#include "tests/fakes/FakeClock.h"

namespace {

using namespace tilora;

void BM_JournalBellLine(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tilora-journal-bench-" + std::to_string(::getpid()) + ".log");
  fakes::FakeClock clock(schedule::ToDateTime({2026, 12, 14, 8, 0, 0, 4}));
  {
    journal::Journal journal(clock);
    journal.OpenFile(path.string());
    journal::BellJournal bell(journal);
    const bell::ScheduledBell ring{0, 1, bell::BellEdge::Start, schedule::PickerDate + 8 / 24.0, lpt::PortCode378};
    for (auto _ : state) {
      bell.BellBegan(ring);
      clock.AdvanceMilliseconds(1);
    }
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove(path);
}
BENCHMARK(BM_JournalBellLine);

}  // namespace
