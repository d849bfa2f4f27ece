// Start-up of the whole program as the operator meets it: from the process's start
// to the main window's first paint (the program says "shown" on standard output
// under --quit-when-shown), on the simulated port under the offscreen platform, in a
// fresh directory each time (so every run also creates the schedule file). The
// counter peak_rss_mb is the largest resident set of any run, from wait4.
//
// Targets: window shown within 300 ms, peak memory under 60 MB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace {

struct Run {
  double shownSeconds = -1;
  long peakRssKb = 0;
  int status = -1;
};

Run StartOnce(const std::filesystem::path& directory) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::execl(TILORA_PROGRAM, TILORA_PROGRAM, "--simulate", "--quit-when-shown", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  Run run;
  std::string seen;
  char buffer[64];
  ssize_t n;
  while (seen.find("shown\n") == std::string::npos && (n = ::read(out[0], buffer, sizeof buffer)) > 0)
    seen.append(buffer, static_cast<std::size_t>(n));
  if (seen.find("shown\n") != std::string::npos)
    run.shownSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(out[0]);
  struct rusage usage {};
  ::wait4(pid, &run.status, 0, &usage);
  run.peakRssKb = usage.ru_maxrss;
  return run;
}

void BM_StartUpToWindowShown(benchmark::State& state) {
  long peakKb = 0;
  for (auto _ : state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tilora-bench-XXXXXX").string();
    const std::filesystem::path directory = ::mkdtemp(pattern.data());
    const Run run = StartOnce(directory);
    std::filesystem::remove_all(directory);
    if (run.shownSeconds < 0 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
      state.SkipWithError("the program did not show its window and exit cleanly");
      return;
    }
    state.SetIterationTime(run.shownSeconds);
    peakKb = std::max(peakKb, run.peakRssKb);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(BM_StartUpToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
