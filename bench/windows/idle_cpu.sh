#!/usr/bin/env bash
# The Windows build under Wine on a private X server: the window program's start
# (launch to first paint, --quit-when-shown, the prefix already made), then its
# processor time at idle against the bare Qt window with a 10 ms timer built the
# same way (bare_tick.exe), each for SECONDS (default 20) after a 5 s warm-up,
# RUNS times (default 3), side by side. Counted: the Windows process itself and
# the Wine server's share over the same span.
#
#   bench/windows/idle_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]   (BUILD_DIR: build-win, from scripts/build-windows.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath "${1:-$root/build-win}")
seconds=${2:-20}
runs=${3:-3}
source "$root/tests/windows/wine_lib.sh"
[[ -f $build_dir/dist/tilora/tilora.exe && -f $build_dir/bare_tick.exe ]] ||
  { echo "no Windows build in $build_dir: run scripts/build-windows.sh first"; exit 1; }
start_display
folder=$work/tilora
cp -r "$build_dir/dist/tilora" "$folder"
cp "$build_dir/bare_tick.exe" "$folder/"
cd "$folder"
in_wine 300 wineboot -i >/dev/null 2>&1 || true

ticks=$(getconf CLK_TCK)
# Processor ticks (user + system) of process $1.
used() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
server_pid() { pgrep -f "^$wineserver|/wineserver" | head -n 1; }

# Starts the Windows program "$@", waits the warm-up, counts $seconds; prints
# "program_seconds server_seconds".
measure() {
  in_wine $((seconds + 60)) "$@" >/dev/null 2>&1 &
  local launcher=$!
  sleep 5
  local pid
  pid=$(pgrep -n -f "$1" || true)
  local server
  server=$(server_pid)
  local p0 s0 p1 s1
  p0=$(used "$pid"); s0=$(used "$server")
  sleep "$seconds"
  p1=$(used "$pid"); s1=$(used "$server")
  kill "$pid" 2>/dev/null || true
  wait "$launcher" 2>/dev/null || true
  echo "$(echo "scale=3; ($p1 - $p0) / $ticks" | bc) $(echo "scale=3; ($s1 - $s0) / $ticks" | bc)"
}

echo "start to first paint (prefix made):"
for ((i = 1; i <= runs; ++i)); do
  t0=$(date +%s.%N)
  in_wine 120 ./tilora.exe --simulate --quit-when-shown >/dev/null 2>&1 || true
  echo "  run $i: $(echo "$(date +%s.%N) - $t0" | bc | cut -c1-5) s"
done

echo "processor seconds over ${seconds} s at idle (program + Wine server):"
printf '  %-4s %-22s %-22s %s\n' run tilora.exe bare_tick.exe ratio
for ((i = 1; i <= runs; ++i)); do
  read -r tp ts < <(measure tilora.exe --simulate --journal "$work/journal.txt")
  read -r bp bs < <(measure bare_tick.exe)
  ratio=$(echo "scale=2; ($tp + $ts) / ($bp + $bs)" | bc 2>/dev/null || echo "?")
  printf '  %-4s %-22s %-22s %s\n' "$i" "$tp + $ts" "$bp + $bs" "$ratio"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
