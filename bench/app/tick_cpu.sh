#!/usr/bin/env bash
# The running program's processor time against a bare Qt window with a 10 ms
# timer, both for SECONDS (default 30) under the offscreen platform, as a ratio
# (goal: 1.2 or less). The program runs on the simulated port with its journal,
# in automatic mode, with no bell in the period; TILORA_ARGS replaces its options
# (to measure a build that has no journal, for example).
# Usage: tick_cpu.sh TILORA BARE_TICK [SECONDS]
set -euo pipefail
program=$(realpath "$1")
bare=$(realpath "$2")
seconds=${3:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen
# Processor seconds (user + system) of a command ended by SIGTERM after $seconds.
cpu() {
  python3 - "$seconds" "$@" <<'PY'
import os, signal, sys, time
seconds = float(sys.argv[1])
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
time.sleep(seconds)
os.kill(pid, signal.SIGTERM)
_, _, usage = os.wait4(pid, 0)
print(f"{usage.ru_utime + usage.ru_stime:.3f}")
PY
}
read -r -a options <<<"${TILORA_ARGS:---simulate --journal journal.log}"
tilora=$(cpu "$program" "${options[@]}")
yardstick=$(cpu "$bare")
echo "tilora: ${tilora} s, bare 10 ms window: ${yardstick} s over ${seconds} s"
awk -v a="$tilora" -v b="$yardstick" 'BEGIN { printf "ratio: %.2f (goal <= 1.2)\n", a / b }'
