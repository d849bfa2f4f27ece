// Start-up of the whole program as the operator meets it: from the process's start
// to the main window's first paint (the program says "shown" on standard output
// under --quit-when-shown), on the simulated port under the offscreen platform, in a
// fresh directory each time (so every run also creates the schedule file). The
// counter peak_rss_mb is the largest resident set of any run, from wait4.
// BM_StartUpWithSound does the same with --sound on a 2 s WAV file (and
// BM_StartUpWithCompressedSound, when TILORA_BENCH_OGG names an OGG file, with
// that), through the sound server PULSE_SERVER names, or none.
//
// Targets: window shown within 300 ms, peak memory under 60 MB; the sound adds
// under 100 ms.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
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

Run StartOnce(const std::filesystem::path& directory, const std::string& sound) {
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
    if (sound.empty())
      ::execl(TILORA_PROGRAM, TILORA_PROGRAM, "--simulate", "--quit-when-shown", static_cast<char*>(nullptr));
    else
      ::execl(TILORA_PROGRAM, TILORA_PROGRAM, "--simulate", "--quit-when-shown", "--sound", sound.c_str(),
              static_cast<char*>(nullptr));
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

// A 2 s 440 Hz tone, 16-bit mono at 44.1 kHz.
void WriteToneWave(const std::filesystem::path& path) {
  constexpr std::uint32_t rate = 44100;
  constexpr std::uint32_t count = 2 * rate;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  const auto put = [file](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
  };
  std::fputs("RIFF", file);
  put(36 + 2 * count, 4);
  std::fputs("WAVEfmt ", file);
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(2 * rate, 4);
  put(2, 2);
  put(16, 2);
  std::fputs("data", file);
  put(2 * count, 4);
  for (std::uint32_t i = 0; i < count; ++i)
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 440 * i / rate))), 2);
  std::fclose(file);
}

void StartUp(benchmark::State& state, const std::string& sound) {
  long peakKb = 0;
  for (auto _ : state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tilora-bench-XXXXXX").string();
    const std::filesystem::path directory = ::mkdtemp(pattern.data());
    const Run run = StartOnce(directory, sound);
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
void BM_StartUpToWindowShown(benchmark::State& state) { StartUp(state, {}); }
BENCHMARK(BM_StartUpToWindowShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartUpWithSound(benchmark::State& state) {
  const std::filesystem::path wave = std::filesystem::temp_directory_path() / ("tilora-bench-" + std::to_string(::getpid()) + ".wav");
  WriteToneWave(wave);
  StartUp(state, wave);
  std::filesystem::remove(wave);
}
BENCHMARK(BM_StartUpWithSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartUpWithCompressedSound(benchmark::State& state) {
  const char* ogg = std::getenv("TILORA_BENCH_OGG");
  if (!ogg) {
    state.SkipWithError("TILORA_BENCH_OGG names no OGG file");
    return;
  }
  StartUp(state, ogg);
}
BENCHMARK(BM_StartUpWithCompressedSound)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
