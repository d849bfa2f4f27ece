#!/usr/bin/env bash
# The running program's processor time against a bare Qt window with a 10 ms
# timer, both for SECONDS (default 30) under the offscreen platform, as a ratio
# (goal: 1.2 or less). The program runs on the simulated port with its journal,
# in automatic mode, with no bell in the period; TILORA_ARGS replaces its options
# (to measure a build that has no journal, for example); TILORA_CALENDAR names a
# file that runs as its Kalendar.txt; TILORA_WARMUP (seconds, default 0) leaves the
# start-up out: the count begins that long after each start.
# Usage: tick_cpu.sh TILORA BARE_TICK [SECONDS]
set -euo pipefail
program=$(realpath "$1")
bare=$(realpath "$2")
seconds=${3:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
[[ -z ${TILORA_CALENDAR:-} ]] || cp "$TILORA_CALENDAR" Kalendar.txt
export QT_QPA_PLATFORM=offscreen
# Processor seconds (user + system) of a command over $seconds, counted from
# $warmup seconds after its start; then it is ended by SIGTERM.
warmup=${TILORA_WARMUP:-0}
cpu() {
  python3 - "$warmup" "$seconds" "$@" <<'PY'
import os, signal, sys, time
warmup, seconds = float(sys.argv[1]), float(sys.argv[2])
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[3], sys.argv[3:])
def used():
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
start = 0.0
if warmup > 0:
    time.sleep(warmup)
    start = used()
time.sleep(seconds)
end = used() if warmup > 0 else None
os.kill(pid, signal.SIGTERM)
_, _, usage = os.wait4(pid, 0)
total = usage.ru_utime + usage.ru_stime if end is None else end - start
print(f"{total:.3f}")
PY
}
read -r -a options <<<"${TILORA_ARGS:---simulate --journal journal.log}"
tilora=$(cpu "$program" "${options[@]}")
yardstick=$(cpu "$bare")
echo "tilora: ${tilora} s, bare 10 ms window: ${yardstick} s over ${seconds} s"
awk -v a="$tilora" -v b="$yardstick" 'BEGIN { printf "ratio: %.2f (goal <= 1.2)\n", a / b }'
