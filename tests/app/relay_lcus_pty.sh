#!/usr/bin/env bash
# The window program on an LCUS relay board, with a pty standing in for the
# board's serial line: the built program runs under a faked wall clock before
# an 08:00:00 bell, and the bytes that reach the far end of the pty are checked
# in order and in time. The program runs from 07:59:47, thirteen seconds before
# the bell, to 08:00:11: the bell-off timer counts from start-up, and its first
# firing (ten seconds on, plus what start-up took on a busy machine) would
# otherwise cut the first bell short.
#   - opening the board sends "off" (A0 01 00 A1), the start-up's probe nothing;
#   - "on" (A0 01 01 A2) arrives once, within the second 08:00:00;
#   - "off" follows ten seconds later; SIGTERM then closes the program, whose
#     switch-off finds the relay off already.
# It prints the bell's onset (arrival of "on" after the start of the second).
#
#   relay_lcus_pty.sh TILORA PTY_RECORDER
set -euo pipefail
recorder=$(realpath "$2")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (Debian package faketime)"; exit 77; }
cd "$work"
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A Monday; every sheet's row 1 rings at 08:00:00.
bell_day='2026-12-14'
perl -e '
  my $time = 39715 + 8 * 3600 / 86400;
  my $row1 = pack("d<d<C", $time, $time, 1) . "\0" x 7;
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print(($row1 . $off x 17) x 7);' >Vremena.dat

bell=$(date -d "$bell_day 08:00:00" +%s)

coproc RECORDER { exec "$recorder" "$work/pty.log" 60; }
recorder_pid=$RECORDER_PID  # bash unsets RECORDER_PID as soon as the recorder has ended
track "$recorder_pid"
read -r -t 10 tty <&"${RECORDER[0]}" || { echo "FAIL: the pty recorder did not start"; exit 1; }

# The program's clock held at 07:59:47 until it is up (its first port-log line),
# then one offset (set_clock's), so that a recorder timestamp from then on
# converts to the program's time by adding it.
export FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt FAKETIME_CACHE_DURATION=1 FAKETIME_DONT_FAKE_MONOTONIC=1
start_held "$bell_day 07:59:47" port.log . env LD_PRELOAD="$faketime_lib" "$program" --relay "lcus:$tty" \
  --port-log port.log || fail "the program did not start: $(cat stderr.txt)"
program_pid=$pid

wait_for_clock "$offset" "$bell_day 08:00:11" 40 || fail "the program's clock did not reach 08:00:11"
kill -TERM "$program_pid"
wait_status "$program_pid" 10
[[ $status == 0 ]] || fail "exit status $status; stderr: $(cat stderr.txt)"
# The recorder reads what is left in the pty before it ends.
kill -TERM "$recorder_pid" 2>/dev/null || true
wait "$recorder_pid" || true

echo "--- bytes at the board (program's time) ---"
# One command per line: "<program-time seconds> <four bytes>".
awk -v offset="$offset" '{ for (i = 2; i <= NF; i++) { b[++n] = $i; if (n % 4 == 1) t[(n + 3) / 4] = $1 + offset } }
     END { for (c = 1; c <= n / 4; c++) printf "%.6f %s %s %s %s\n", t[c], b[4*c-3], b[4*c-2], b[4*c-1], b[4*c]
           if (n % 4) printf "partial %d\n", n % 4 }' pty.log | tee commands.txt
grep -q partial commands.txt && fail "a command arrived cut short"

on_lines=$(grep -n ' A0 01 01 A2$' commands.txt || true)
[[ $(grep -c '' <<<"$on_lines") -eq 1 && -n $on_lines ]] || fail "expected exactly one \"on\" command, got: $on_lines"
first_on=${on_lines%%:*}
[[ $first_on -eq 2 && $(head -n 1 commands.txt | cut -d' ' -f2-) == 'A0 01 00 A1' ]] ||
  fail "start-up did not send exactly one \"off\""
on_at=$(sed -n "${first_on}p" commands.txt | cut -d' ' -f1)
off_at=$(sed -n "$((first_on + 1))p" commands.txt | cut -d' ' -f1)
after=$(tail -n +$((first_on + 1)) commands.txt | cut -d' ' -f2-)
[[ $after == 'A0 01 00 A1' ]] || fail "after \"on\": expected one \"off\", got: $after"
onset_ms=$(awk -v t="$on_at" -v b="$bell" 'BEGIN { printf "%.1f", (t - b) * 1000 }')
pulse_s=$(awk -v a="$on_at" -v b="$off_at" 'BEGIN { printf "%.3f", b - a }')
echo "bell onset at the board: ${onset_ms} ms after 08:00:00; on for ${pulse_s} s"
awk -v ms="$onset_ms" 'BEGIN { exit !(ms >= 0 && ms < 1000) }' || fail "\"on\" did not arrive within the second 08:00:00"
awk -v s="$pulse_s" 'BEGIN { exit !(s >= 9.5 && s <= 11) }' || fail "\"off\" did not follow ten seconds after \"on\""
grep -q 'write \$378 0 255$' port.log || fail "the port log has no bell"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "relay lcus over a pty: 1 passed, 0 failed"
