#!/usr/bin/env bash
# The window program on an LCUS relay board that goes away and comes back: a
# pty pair behind a symbolic link stands in for the board's
# /dev/serial/by-id/... name, and the recorder unplugs it (the program's tty is
# hung up) and plugs in a new pair behind the same link. The program runs under
# a faked wall clock from 07:59:45 with a journal; its timetable rings 08:00:00,
# 08:00:20, 08:00:40 and 08:00:50. The bytes that reach the far ends are the
# evidence:
#   - before a bell: unplugged at 07:59:50, back at 07:59:53; "on" (A0 01 01 A2)
#     reaches the new pair within the second 08:00:00;
#   - during a bell: unplugged 3 s into the 08:00:20 pulse, back 2 s later; the
#     new pair gets "on" within a second of its appearing and "off" at the
#     pulse's end (08:00:30), nothing after it;
#   - gone for good from 08:00:33: the journal has the 08:00:40 and 08:00:50
#     bells as not rung, and so has tilora-lpt journal.
# It prints how long after each return the board rang again.
#
#   relay_lcus_replug.sh TILORA TILORA_LPT PTY_RECORDER
set -euo pipefail
tool=$(realpath "$2")
recorder=$(realpath "$3")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (Debian package faketime)"; exit 77; }

cd "$work"
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bell_day='2026-12-14'  # a Monday
# Rows 1..3 of every sheet: 08:00:00 and 08:00:20 (start and end in the same
# second: one bell each), 08:00:40 to 08:00:50.
perl -e '
  sub at { 39715 + $_[0] / 86400 }
  sub row { pack("d<d<C", at($_[0]), at($_[1]), 1) . "\0" x 7 }
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print((row(28800, 28800) . row(28820, 28820) . row(28840, 28850) . $off x 15) x 7);' >Vremena.dat

bell=$(date -d "$bell_day 08:00:00" +%s)
link=$work/usb-1a86_USB_Serial-if00-port0

coproc RECORDER { exec "$recorder" "$work/pty.log" 120 "$link"; }
# shellcheck disable=SC2153 # set by coproc; bash drops it once the recorder has ended
recorder_pid=$RECORDER_PID
track "$recorder_pid"
read -r -t 10 _ <&"${RECORDER[0]}" || { echo "FAIL: the pty recorder did not start"; exit 1; }

# The program's clock stands at 07:59:45 until it is up, then runs on: program
# time = real time + offset.
export FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt FAKETIME_CACHE_DURATION=1 FAKETIME_DONT_FAKE_MONOTONIC=1
start_held "$bell_day 07:59:45" journal.log "запуск: " env LD_PRELOAD="$faketime_lib" "$program" \
  --relay "lcus:$link" --journal journal.log || { echo "FAIL: the program did not start: $(cat stderr.txt)"; exit 1; }
program_pid=$pid

# until SECONDS-after-08:00:00 of the program's clock (at most 90 s).
await_time() {
  wait_for_clock "$offset" "@$((bell + $1))" 90 || { echo "FAIL: timed out waiting for 08:00:00 + $1 s"; exit 1; }
  kill -0 "$program_pid" 2>/dev/null || { echo "FAIL: the program ended: $(cat stderr.txt)"; exit 1; }
}
# until the journal has COUNT lines matching PATTERN (at most 30 s).
await_journal() {
  for _ in $(seq 300); do
    (($(grep -c "$1" journal.log 2>/dev/null || true) >= $2)) && return 0
    sleep 0.1
  done
  fail "the journal has not $2 x \"$1\""
}

await_time -10
kill -USR1 "$recorder_pid"
await_journal 'не отвечает' 1
await_time -7
kill -USR2 "$recorder_pid"
await_journal 'снова отвечает' 1

await_time 23
kill -USR1 "$recorder_pid"
await_journal 'не отвечает' 2
await_time 25
kill -USR2 "$recorder_pid"
await_journal 'снова отвечает' 2

await_time 33
kill -USR1 "$recorder_pid"
await_journal 'не отвечает' 3
await_journal 'звонок не подан' 2
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status; stderr: $(cat stderr.txt)"
kill -TERM "$recorder_pid" 2>/dev/null || true
wait "$recorder_pid" || true

echo "--- at the board's far ends (seconds after 08:00:00 of the program's clock) ---"
# "<seconds> <what>": a four-byte command as on/off, or the recorder's marks.
awk -v base="$(awk -v b="$bell" -v o="$offset" 'BEGIN { printf "%.3f", b - o }')" '
  $2 == "plugged" || $2 == "unplugged" { printf "%.3f %s\n", $1 - base, $2; next }
  { for (i = 2; i <= NF; i++) { b[++n] = $i; if (n % 4 == 1) t = $1 }
    while (n >= 4) { c = b[1] " " b[2] " " b[3] " " b[4]
      printf "%.3f %s\n", t - base, c == "A0 01 01 A2" ? "on" : c == "A0 01 00 A1" ? "off" : c
      for (i = 5; i <= n; i++) b[i - 4] = b[i]; n -= 4 } }' pty.log | tee events.txt
cat journal.log

# The first EVENT at or after SECONDS, as seconds after 08:00:00.
first() { awk -v e="$1" -v from="$2" '$2 == e && $1 >= from { print $1; exit }' events.txt; }
between() { [[ -n $1 ]] && awk -v x="$1" -v a="$2" -v b="$3" 'BEGIN { exit !(x >= a && x < b) }'; }

back1=$(first plugged -60)
on1=$(first on -60)
echo "before a bell: back at ${back1:-?} s, rang at ${on1:-?} s"
between "$on1" 0 1 || fail "the 08:00:00 bell did not ring within its second on the board that came back"
back2=$(first plugged 20)
on2=$(first on "${back2:-99}")
# The first "off" in order after that "on" (the open's own "off" came just before it).
off2=$(awk -v from="${back2:-99}" '$1 >= from && $2 == "on" { on = 1; next } on && $2 == "off" { print $1; exit }' events.txt)
echo "during a bell: the 08:00:20 bell rang at $(first on 19) s; back at ${back2:-?} s, rang again at ${on2:-?} s" \
  "(after $(awk -v a="${on2:-0}" -v b="${back2:-0}" 'BEGIN { printf "%.3f", a - b }') s), off at ${off2:-?} s"
between "$(first on 19)" 20 21 || fail "the 08:00:20 bell did not ring on time"
between "$on2" "${back2:-99}" "$(awk -v b="${back2:-99}" 'BEGIN { print b + 1 }')" ||
  fail "the board back during the pulse did not ring within a second of its appearing"
between "$off2" 29.5 30.5 || fail "the pulse did not end at 08:00:30"
[[ -z $(awk -v t="${off2:-0}" '$1 > t && ($2 == "on" || $2 == "off")' events.txt) ]] ||
  fail "the board was switched after the pulse's end"

grep -q 'звонок: Понедельник, урок 1, начало (08:00:00)' journal.log || fail "the journal lacks the 08:00:00 bell"
grep -q 'звонок: Понедельник, урок 2, начало (08:00:20)' journal.log || fail "the journal lacks the 08:00:20 bell"
(($(grep -c 'звонок не подан: Понедельник, урок 3, .* — реле lcus .* не отвечает' journal.log) == 2)) ||
  fail "the journal does not list row 3's bells as not rung"
grep -q 'звонок: Понедельник, урок 3' journal.log && fail "the journal has a bell of row 3 as rung"
"$tool" journal journal.log | tee summary.txt
if ! grep -qx 'Звонков подано: 2' summary.txt || ! grep -qx 'Не подано: 2' summary.txt; then
  fail "tilora-lpt journal: $(cat summary.txt)"
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "relay lcus replugged over a pty: 1 passed, 0 failed"
