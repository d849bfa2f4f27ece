#!/usr/bin/env bash
# The companion for Windows on an LCUS relay board under Wine: COM5 of a fresh,
# private prefix is a pty (Wine opens \\.\COM5 through the link dosdevices/com5
# at every CreateFile), whose far end the pty recorder reads with timestamps, so
# the bytes are checked as the board would get them, apart from the program.
#   - "ring --seconds 3": the open sends "off" (A0 01 00 A1), then "on" (A0 01
#     01 A2) and "off" three seconds later, nothing else;
#   - "ring --seconds 12" with the board unplugged two seconds into the pulse
#     and plugged in again three seconds later on another pty (the link points
#     at the new one): found again, it gets "off" (every open) and "on" (the
#     rest of the pulse), and the pulse's "off" still comes twelve seconds after
#     the first "on", not later.
#
#   wine_relay_lcus.sh SOURCE_DIR CROSS_BUILD_DIR CMAKE GENERATOR MAKE_PROGRAM PTY_RECORDER
#
# Exits 77 (skipped) when Wine or the cross compiler is missing, or the
# companion is no part of the Windows build yet.
set -euo pipefail

source_dir=$1
build_dir=$2
cmake=$3
generator=$4
make_program=$5
recorder=$(realpath "$6")

source "$(dirname "$0")/wine_lib.sh"

cross_build "$source_dir" "$build_dir" "$cmake" "$generator" "$make_program" tilora-lpt
program="$build_dir/tilora-lpt.exe"

pids=()
clean_up() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_clean_up
}
trap clean_up EXIT

# The first start creates the prefix, which takes Wine a while: not inside a timed run.
in_wine 300 cmd /c exit >/dev/null 2>&1 || true
mkdir -p "$prefix/dosdevices"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Starts the recorder on COM5 into FILE; sets recorder_pid.
start_recorder() {
  "$recorder" "$1" 90 "$prefix/dosdevices/com5" >"$1.tty" &
  recorder_pid=$!
  pids+=("$recorder_pid")
  local i
  for ((i = 0; i < 100; ++i)); do
    [[ -s "$1.tty" ]] && return
    sleep 0.1
  done
  echo "FAIL: the pty recorder did not start"
  exit 1
}

# True once no process of this prefix (the Wine server, the program) has a
# descriptor on the pty PATH any more; false after SECONDS.
wait_pty_released() {
  local path=$1 seconds=$2 deadline pid held
  deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    held=0
    for pid in /proc/[0-9]*; do
      [[ -O $pid ]] || continue
      grep -qzx "WINEPREFIX=$prefix" "$pid/environ" 2>/dev/null || continue
      if find "$pid/fd" -mindepth 1 -maxdepth 1 -lname "$path" -print -quit 2>/dev/null | grep -q .; then
        held=1
        break
      fi
    done
    ((held)) || return 0
    sleep 0.1
  done
  return 1
}

# The record as "<seconds> <what>" lines, one per command of four bytes (a
# partial command is a line "partial"), the recorder's own lines as they are.
commands() {
  awk '$2 == "unplugged" || $2 == "plugged" { print $1, $2; next }
       { for (i = 2; i <= NF; i++) { b[++n] = $i; if (n % 4 == 1) t = $1
           if (n % 4 == 0) print t, b[n-3], b[n-2], b[n-1], b[n] } }
       END { if (n % 4) print "partial" }' "$1"
}

# The time of the Nth line (1-based) among `lines` whose text is `what`.
time_of() {
  awk -v what="$2" -v n="$3" '{ t = $1; $1 = ""; sub(/^ /, "") } $0 == what && ++seen == n { print t; exit }' <<<"$1"
}

# Rings for SECONDS; OUTPUT gets what the program said, OUTPUT.status its exit status.
run_ring() {
  local seconds=$1 output=$2
  local status=0
  in_wine $((seconds + 60)) "$program" ring --relay lcus:COM5 --seconds "$seconds" >"$output" 2>&1 || status=$?
  echo "$status" >"$output.status"
}
# After a ring: checks it did not time out, stops the recorder and compares
# the record's commands and events (without their times) with EXPECTED; sets
# `record` to the record's lines with their times.
finish_ring() {
  local output=$1 log=$2 expected=$3
  (($(cat "$output.status") != 124)) || fail "the ring timed out"
  kill -TERM "$recorder_pid"
  wait "$recorder_pid" || true
  record=$(commands "$log")
  echo "$record"
  [[ $(cut -d' ' -f2- <<<"$record") == "$expected" ]] ||
    fail "expected the lines above to be"$'\n'"$expected"$'\n'"program said: $(tr -d '\r' <"$output")"
}

echo "== ring for 3 seconds"
start_recorder "$work/ring.log"
run_ring 3 "$work/ring.out"
finish_ring "$work/ring.out" "$work/ring.log" $'A0 01 00 A1\nA0 01 01 A2\nA0 01 00 A1'
on=$(time_of "$record" 'A0 01 01 A2' 1)
off=$(time_of "$record" 'A0 01 00 A1' 2)
pulse=$(awk -v a="${on:-0}" -v b="${off:-0}" 'BEGIN { printf "%.3f", b - a }')
echo "on for $pulse s"
awk -v s="$pulse" 'BEGIN { exit !(s >= 2.9 && s <= 4) }' || fail "the pulse lasted $pulse s, not 3"

echo "== ring for 12 seconds, the board away from 2 s to 5 s"
start_recorder "$work/replug.log"
run_ring 12 "$work/replug.out" &
ring_pid=$!
for ((i = 0; i < 600; ++i)); do
  commands "$work/replug.log" | grep -q 'A0 01 01 A2$' && break
  sleep 0.1
done
sleep 2
old_pty=$(cat "$work/replug.log.tty")
kill -USR1 "$recorder_pid"
# Once the program has let go of the old pty (its poll finds it gone), another
# pty takes the freed number, so that the board comes back on a new node.
# Under Wine the descriptor may sit in the client and in the prefix's Wine
# server, so every process of this prefix is looked at.
wait_pty_released "$old_pty" 60 || fail "the program still holds $old_pty 60 s after the board was unplugged"
exec {spare_fd}< <(exec "$recorder" "$work/spare.log" 30)
pids+=("$!")
read -r -t 10 spare_pty <&"$spare_fd" || fail "the spare pty recorder did not start"
echo "the spare recorder holds ${spare_pty:-nothing} (the board was on $old_pty)"
kill -USR2 "$recorder_pid"
wait "$ring_pid" || true
finish_ring "$work/replug.out" "$work/replug.log" \
  $'A0 01 00 A1\nA0 01 01 A2\nunplugged\nplugged\nA0 01 00 A1\nA0 01 01 A2\nA0 01 00 A1'
replug=$record
grep -q "plugged $(cat "$work/replug.log.tty")\$" "$work/replug.log" && fail "the board came back on the same pty"
first_on=$(time_of "$replug" 'A0 01 01 A2' 1)
back_on=$(time_of "$replug" 'A0 01 01 A2' 2)
plugged=$(time_of "$replug" 'plugged' 1)
end=$(time_of "$replug" 'A0 01 00 A1' 3)
awk -v p="${plugged:-0}" -v b="${back_on:-99}" 'BEGIN { exit !(b - p <= 1.5) }' ||
  fail "found again $(awk -v p="${plugged:-0}" -v b="${back_on:-99}" 'BEGIN { print b - p }') s after it was plugged in"
pulse=$(awk -v a="${first_on:-0}" -v b="${end:-0}" 'BEGIN { printf "%.3f", b - a }')
echo "pulse from the first on to its off: $pulse s"
awk -v s="$pulse" 'BEGIN { exit !(s >= 11.9 && s <= 13) }' || fail "the pulse lasted $pulse s, not 12"

((failures == 0))
