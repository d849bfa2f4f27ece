#!/usr/bin/env bash
# A faked Monday morning, black-box, under libfaketime on the simulated port:
#   - the journal of the first run: start-up, each bell and its end, the end by
#     signal; every bell's first write within 2 ms after its second, and its
#     pulse ten seconds long;
#   - a second run at 10:50 lists the bells between as missed and rings none;
#   - tilora-lpt journal sums the day up.
# Usage: journal_day.sh TILORA TILORA_LPT
set -euo pipefail
tool=$(realpath "$2")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
if [[ -z $faketime_lib ]]; then
  echo "SKIP: libfaketime is not installed (Debian package faketime)"
  exit 77
fi
cd "$work"
export QT_QPA_PLATFORM=offscreen FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=1
export FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Monday's rows 1 and 2 ring four times within the first minute after 08:00;
# row 3 (08:45, 09:30) falls between the two runs. Other sheets: all off.
perl -e '
  sub t { my ($h, $m, $s) = @_; 39715 + ($h * 3600 + $m * 60 + $s) / 86400 }
  sub row { pack("d<d<C", $_[0], $_[1], $_[2]) . "\0" x 7 }
  my $off = row(39715, 39715, 0);
  print row(t(8, 0, 0), t(8, 0, 11), 1), row(t(8, 0, 22), t(8, 0, 33), 1), row(t(8, 45, 0), t(9, 30, 0), 1),
        $off x 15, $off x 108;' >Vremena.dat

# Runs the program from a faked time (held until it is up) until `until` matches
# the journal (at most `limit` seconds), then ends it with SIGTERM.
run() {
  local at=$1 until=$2 limit=$3
  start_held "$at" port.log . env LD_PRELOAD="$faketime_lib" "$program" --simulate --port-log port.log \
    --journal journal.log || fail "run at $at: no start-up line"
  wait_for_line journal.log "$until" "$limit" || true
  kill -TERM "$pid"
  wait_status "$pid" 10
  [[ $status == 0 ]] || fail "run at $at: exit status $status"
}

run "2026-12-14 07:59:45" "08:00:43.* звонок окончен" 90
cp port.log first-run.log
cut -d' ' -f3- journal.log >lines.txt
cat >expected.txt <<'LINES'
звонок: Понедельник, урок 1, начало (08:00:00), порт $378
звонок окончен
звонок: Понедельник, урок 1, конец (08:00:11), порт $378
звонок окончен
звонок: Понедельник, урок 2, начало (08:00:22), порт $378
звонок окончен
звонок: Понедельник, урок 2, конец (08:00:33), порт $378
звонок окончен
завершение: по сигналу завершения
LINES
head -n 1 lines.txt | grep -q '^запуск: Тилора .*, связь с портом: имитация, порты: \$378$' ||
  fail "start-up line: $(head -n 1 lines.txt)"
grep -v '^запуск: \|^часы ' lines.txt | diff -u expected.txt - || fail "journal of the first run differs"
grep '^часы переведены' lines.txt && fail "the clock held over the start-up was journalled as a step"

# Onset and pulse from the port log: the first 255 of each bell and the 0 after it.
awk '
  function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
  $4 != "$378" { next }
  $3 == "write" && $6 == 255 && !high { high = 1; start = ms($2); second = int(start / 1000) * 1000
    printf "onset %s %d\n", substr($2, 1, 8), start - second }
  $3 == "write" && $6 == 0 && high { high = 0; printf "pulse %d\n", ms($2) - start }
' first-run.log >onsets.txt
[[ $(grep -c '^onset' onsets.txt) -eq 4 ]] || fail "expected four bells: $(cat onsets.txt)"
# 2 ms needs the processor when the second begins. On a machine whose run queue
# is longer than its cores (other builds beside this test) a wake-up can wait a
# few milliseconds; the bound is then one tick period, which still shows that no
# tick fell just before a whole second.
bound=2
if awk -v cores="$(nproc)" '{ exit !($1 > cores) }' /proc/loadavg; then
  bound=9
  echo "note: load average $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores: onset bound ${bound} ms"
fi
awk -v bound=$bound '$1 == "onset" && ($3 < 0 || $3 > bound) { bad = 1 } END { exit bad }' onsets.txt ||
  fail "a bell's first write came later than $bound ms after its second: $(grep onset onsets.txt | tr '\n' ' ')"
awk '$1 == "pulse" && ($2 < 10000 || $2 > 10020) { bad = 1 } END { exit bad }' onsets.txt ||
  fail "a pulse was not ten seconds: $(grep pulse onsets.txt | tr '\n' ' ')"
echo "first run: $(tr '\n' ' ' <onsets.txt)"

# The second run at 10:50: row 3's two bells are listed, none rung.
rm -f port.log
run "2026-12-14 10:50:00" "пропущен звонок: Понедельник, урок 3, конец" 30
tail -n +11 journal.log | cut -d' ' -f3- | grep '^пропущен звонок' >missed.txt || true
diff -u - missed.txt <<'LINES' || fail "missed bells of the second run differ"
пропущен звонок: Понедельник, урок 3, начало (2026-12-14 08:45:00) — программа не работала
пропущен звонок: Понедельник, урок 3, конец (2026-12-14 09:30:00) — программа не работала
LINES
grep -q 'write \$378 0 255$' port.log && fail "the second run rang a bell"

"$tool" journal journal.log >summary.txt || fail "tilora-lpt journal: exit status $?"
grep -qx 'Последний учебный день в журнале: 2026-12-14 (понедельник)' summary.txt &&
  grep -qx 'Звонков подано: 4' summary.txt && grep -qx 'Пропущено: 2' summary.txt &&
  grep -qx 'Неудачных записей в порт: 0' summary.txt || fail "summary: $(cat summary.txt)"

if ((failures)); then
  echo "--- journal"; cat journal.log; echo "--- stderr"; cat stderr.txt
  echo "journal day: 0 passed, $failures failed"
  exit 1
fi
echo "journal day: 1 passed, 0 failed"
