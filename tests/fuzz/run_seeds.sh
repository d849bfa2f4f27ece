#!/usr/bin/env bash
# Builds the fuzz targets of the schedule file and the school calendar with clang
# (libFuzzer, ASan, UBSan) in the given build folder and runs each once over every
# seed input of its corpus (tests/fuzz/corpus, tests/fuzz/calendar-corpus).
# Exit status 77 (a skip for CTest) when clang or its libFuzzer runtime is missing.
#
#   tests/fuzz/run_seeds.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: run_seeds.sh BUILD_FOLDER}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
  echo "SKIPPED: $1"
  exit 77
}
command -v clang++ >/dev/null || skip "clang++ is not installed (Debian packages clang, libclang-rt-14-dev)"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
  >"$probe/probe.cpp"
clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null ||
  skip "clang++ cannot link libFuzzer (Debian package libclang-rt-14-dev)"

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTILORA_FUZZ=ON -DTILORA_GUI=OFF -DTILORA_TESTS=ON -DTILORA_BENCH=OFF >/dev/null
cmake --build "$build" --target schedule_fuzz calendar_fuzz

# Files rather than the folder: each runs once, nothing is written to the corpus.
"$build/schedule_fuzz" -runs=0 "$source_dir"/tests/fuzz/corpus/*
"$build/calendar_fuzz" -runs=0 "$source_dir"/tests/fuzz/calendar-corpus/*
