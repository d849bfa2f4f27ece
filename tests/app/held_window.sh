#!/usr/bin/env bash
# The bell's line does not wait for the window: the program on the simulated
# port under a faked clock (Monday 14 December 2026, UTC, row 1 of Monday at
# 08:00:00), its window's thread held for 15 s at the pulse's start by the test
# hook TILORA_TEST_HOLD_AT_BELL_MS. Checked: the port log's 0 comes 10 s
# (± 50 ms) after the 255, the window was held, and the journal's end line,
# written once the window is back, says when the line went low and that the
# pulse was whole; SIGTERM then ends the program with the line low.
#
#   tests/app/held_window.sh TILORA
#
# Exit status: 0 passed, 1 failed, 77 skipped (libfaketime or perl missing).
set -uo pipefail
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (package faketime)"; exit 77; }
command -v perl >/dev/null || { echo "SKIP: perl is not installed"; exit 77; }
cd "$work"
export QT_QPA_PLATFORM=offscreen TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=1
export FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

perl -e '
  sub t { my ($h, $m, $s) = @_; 39715 + ($h * 3600 + $m * 60 + $s) / 86400 }
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print pack("d<d<C", t(8, 0, 0), t(8, 45, 0), 1) . "\0" x 7, $off x 17, $off x 108;' >Vremena.dat

start_held "2026-12-14 07:59:55" journal.log "запуск:" env LD_PRELOAD="$faketime_lib" \
  TILORA_TEST_HOLD_AT_BELL_MS=15000 "$program" --simulate --port-log port.log --journal journal.log ||
  { echo "FAIL: the program never said it was up: $(cat stderr.txt)"; exit 1; }
wait_for_line journal.log "звонок окончен" 60 || fail "no end of the bell in the journal"
kill -TERM "$pid"
wait_status "$pid" 20
[[ $status == 0 ]] || fail "exit status $status"

# The first 255 of the bell and the first 0 after it, in milliseconds of the day.
read -r high low < <(awk '
  function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
  $3 != "write" || $4 != "$378" || $5 != 0 { next }
  $6 == 255 && !high { high = ms($2) }
  $6 == 0 && high && !low { low = ms($2) }
  END { printf "%d %d\n", high, low }' port.log)
pulse=$((low - high))
echo "pulse: ${pulse} ms (the 255 at ${high} ms of the day)"
((high >= 8 * 3600 * 1000 && high < 8 * 3600 * 1000 + 1000)) || fail "the bell did not ring in 08:00:00"
((pulse >= 9950 && pulse <= 10050)) || fail "the line went low after ${pulse} ms, not 10 s"

# The window was held: its end line comes only after the 15 s.
end=$(grep "звонок окончен" journal.log | head -n 1)
echo "journal: $end"
told=$(cut -d' ' -f2 <<<"$end")
[[ $told > "08:00:14.9" ]] || fail "the window was not held (the end told at $told)"
grep -q " звонок окончен в 08:00:10$" <<<"$end" || fail "the end line does not say the line went low at 08:00:10"
grep -q "досрочно" <<<"$end" && fail "a whole pulse journalled as cut"
grep -q "звонок: Понедельник, урок 1, начало (08:00:00)" journal.log || fail "the bell's line is missing"
last=$(grep ' write \$378 0 ' port.log | tail -n 1)
[[ ${last##* } == 0 ]] || fail "the last data write is ${last##* }, not 0"

((failures == 0)) || { echo "$failures check(s) failed"; exit 1; }
echo "passed"
