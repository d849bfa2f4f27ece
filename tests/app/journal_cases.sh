#!/usr/bin/env bash
# One faked Monday (14 December 2026, UTC) of the bell journal, black-box: the
# program on the simulated port under libfaketime, one run per case in the same
# folder, journal and port log, each run started a few seconds before its bell.
# The faked clock is an offset from the real one in a file libfaketime re-reads
# every second, so a case can set it forward or back while the program runs
# (the kernel's clock-set event never comes: the steps are found by the tick's
# own reads and the once-a-second poll).
#
#   C1  08:00:00  the start-up box about unreadable Kalendar.txt lines (binary,
#                 several lines) held open over a bell: journalled before, rung,
#                 and the box one escaped line, a warning
#   C2  08:05:00  started 9 s before the bell: the pulse lasts ten seconds
#   C3  08:10:00  clock set +30 s over the bell: missed, once, not rung
#   C4  08:15:00  clock set -20 s after the bell: not rung again (08:15:06 rings)
#   C5  08:20:00  +30 s over the bell, then -30 s: listed missed, then rung, so
#                 the summary counts it rung
#   C6  08:30:00  a quiet day in Kalendar.txt: "без звонка" with its reason
#   C7  08:35:00  "Сегодня без звонков" from the menu (Xvfb, xdotool): the change
#                 journalled, the bell silenced, the toggle taken back
#   C8  08:40:00  SIGKILL during the pulse, restart: the abrupt end is told
#   C9  08:45:00  the X server killed during the pulse: the cut pulse and the end
#   C10 08:50:00  SIGTERM during the pulse: the cut pulse and the end
# Then tilora-lpt journal sums the day up. Prints a table: each case's port-log
# changes of $378 next to its journal lines.
#
# Usage: journal_cases.sh TILORA TILORA_LPT. Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail
program=$(realpath "$1")
tool=$(realpath "$2")
faketime_lib=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (package faketime)"; exit 77; }
command -v perl >/dev/null || { echo "SKIP: perl is not installed"; exit 77; }
have_x=1
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || have_x=0

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-journal-cases.XXXXXX")
children=()
cleanup() {
  for child in "${children[@]}"; do kill -KILL "$child" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

export TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=1
export FAKETIME_TIMESTAMP_FILE=$work/faketime.txt
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Monday's rows, each one bell (its end is its start): one row per case, and
# row 11 at 08:15:06 for C4. Every other row, and every other sheet, off.
perl -e '
  sub t { my ($h, $m, $s) = @_; 39715 + ($h * 3600 + $m * 60 + $s) / 86400 }
  sub row { my $at = t(@_); pack("d<d<C", $at, $at, 1) . "\0" x 7 }
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print row(8, 0, 0), row(8, 5, 0), row(8, 10, 0), row(8, 15, 0), row(8, 20, 0), row(8, 30, 0),
        row(8, 35, 0), row(8, 40, 0), row(8, 45, 0), row(8, 50, 0), row(8, 15, 6), $off x 7, $off x 108;
' >Vremena.dat

# The faked clock: "now" becomes TIME; later steps move it by seconds.
offset=0
set_clock() { offset=$(($(date -d "$1" +%s) - $(date +%s))); echo "${offset}s" | sed 's/^\([0-9]\)/+\1/' >faketime.txt; }
step_clock() { offset=$((offset + $1)); echo "${offset}s" | sed 's/^\([0-9]\)/+\1/' >faketime.txt; }

# Waits until the faked clock shows TIME ("2026-12-14 08:35:01.5"), at most 60 s.
wait_until() {
  local real
  real=$(awk -v t="$(date -d "$1" +%s.%N)" -v o="$offset" 'BEGIN { printf "%.3f", t - o }')
  for _ in $(seq 600); do
    awk -v now="$(date +%s.%N)" -v r="$real" 'BEGIN { exit !(now >= r) }' && return 0
    sleep 0.1
  done
  fail "$case: the faked clock never reached $1"
}

# Waits until FILE has a line matching PATTERN (at most SECONDS).
wait_for() {
  local file=$1 pattern=$2 seconds=${3:-30}
  for _ in $(seq $((seconds * 10))); do
    grep -aq -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Starts the program (PLATFORM offscreen or an X display) from the faked time.
start() {
  local at=$1 display=${2:-}
  set_clock "$at"
  if [[ -n $display ]]; then
    QT_QPA_PLATFORM=xcb DISPLAY=$display LD_PRELOAD=$faketime_lib \
      "$program" --simulate --port-log port.log --journal journal.log >>stdout.txt 2>>stderr.txt &
  else
    QT_QPA_PLATFORM=offscreen LD_PRELOAD=$faketime_lib \
      "$program" --simulate --port-log port.log --journal journal.log >>stdout.txt 2>>stderr.txt &
  fi
  pid=$!
  children+=("$pid")
  wait_for journal.log "запуск: .*" 20 || fail "$case: no start-up line"
}

# Ends the run with SIGNAL (TERM by default) and waits for it.
stop() {
  kill -"${1:-TERM}" "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" 2>/dev/null
}

start_xvfb() {
  local number=$work/display.$RANDOM
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$number" 2>/dev/null &
  xvfb=$!
  children+=("$xvfb")
  for _ in $(seq 100); do [[ -s $number ]] && break; sleep 0.1; done
  display=:$(cat "$number")
}

# Case bookkeeping: where each case's lines begin in the journal and the port log.
cases=()
declare -A journal_from port_from journal_to port_to
begin() {
  case=$1
  cases+=("$case")
  touch journal.log port.log
  journal_from[$case]=$(($(wc -l <journal.log) + 1))
  port_from[$case]=$(($(wc -l <port.log) + 1))
}
end() {
  journal_to[$case]=$(wc -l <journal.log)
  port_to[$case]=$(wc -l <port.log)
}
lines() { sed -n "${journal_from[$case]},${journal_to[$case]}p" journal.log | cut -d' ' -f2- | cut -c1-220; }
# The changes of $378's data lines in the case's part of the port log: "08:00:00.004 255".
changes() {
  sed -n "${port_from[$case]},${port_to[$case]}p" port.log |
    awk '$3 == "write" && $4 == "$378" && $5 == 0 && $6 != last { print $2, $6; last = $6 }'
}
# The high spans of the case, "08:00:00.004-08:00:10.005 (10.001 s)".
spans() {
  changes | awk '
    function s(t) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    $2 == 255 { on = $1 } $2 == 0 && on != "" { printf "%s-%s (%.3f s)\n", on, $1, s($1) - s(on); on = "" }
    END { if (on != "") printf "%s-(high at the end)\n", on }'
}
has() { lines | grep -q -- "$1"; }

# --- C1: the box held open over a bell -------------------------------------------
begin C1
{
  printf '# школа\n'
  # No blank, line end or "#" in it: one long "date" of control bytes and bytes that are not UTF-8.
  perl -e 'print map { chr } (0 .. 8, 11 .. 31, 127 .. 255) x 12; print "\n"'
  printf '2027-02-30 тихо\n'
} >Kalendar.txt
start "2026-12-14 07:59:55"
wait_for journal.log "(08:00:00).*" 20 && wait_for journal.log "звонок окончен" 20 || fail "C1: the bell was not journalled"
stop
end
has "окно с предупреждением: Строки файла Kalendar.txt" || fail "C1: the box is not journalled as a warning"
[[ $(lines | head -n 1) == *"запуск: "* ]] || fail "C1: the start-up line is not first"
[[ $(lines | grep -n 'звонок: ' | cut -d: -f1) -gt $(lines | grep -n 'окно с предупреждением' | cut -d: -f1) ]] ||
  fail "C1: the bell came before the box was journalled"
has "звонок: Понедельник, урок 1, начало (08:00:00)" && has "^[0-9:.]* звонок окончен$" || fail "C1: rung and ended"
has "пропущен" && fail "C1: a bell listed as missed"
grep 'окно с предупреждением' journal.log |
  grep -q 'прочитать (они не действуют): / строка 2: неверная дата «\\x00\\x01[^»]*…» / строка 3: неверная дата «2027-02-30»$' ||
  fail "C1: the box's text is not one escaped line: $(grep 'окно с' journal.log)"
rm -f Kalendar.txt

# --- C2: started 9 s before a bell -----------------------------------------------------
begin C2
start "2026-12-14 08:04:51"
wait_for journal.log "(08:05:00).*" 20 && wait_for journal.log "08:05:1.* звонок окончен" 20 || fail "C2: no bell"
stop
end
spans | grep -q '^08:05:00\.[0-9]*-08:05:10\.[0-9]* (10\.0[0-9]* s)$' || fail "C2: pulse $(spans)"

# --- C3: the clock set forward over a bell -------------------------------------------------
begin C3
start "2026-12-14 08:09:55"
wait_until "2026-12-14 08:09:57"
step_clock 30
wait_for journal.log "пропущен звонок: Понедельник, урок 3, начало (2026-12-14 08:10:00)" 10 ||
  fail "C3: the bell jumped over is not listed"
wait_for journal.log "часы переведены на +30 с" 10 || fail "C3: the step is not journalled"
stop
end
[[ -z $(changes | grep ' 255$') ]] || fail "C3: the line went high"
[[ $(lines | grep -c 'пропущен звонок') -eq 1 ]] || fail "C3: listed more than once"

# --- C4: the clock set back after a bell -----------------------------------------------------
begin C4
start "2026-12-14 08:14:55"
wait_for journal.log "(08:15:00).*" 20 || fail "C4: no bell"
step_clock -20
wait_for journal.log "(08:15:06).*" 40 && wait_for journal.log "08:15:1.* звонок окончен" 20 || fail "C4: no 08:15:06 bell"
stop
end
[[ $(lines | grep -c 'звонок: Понедельник, урок 4, начало') -eq 1 ]] || fail "C4: 08:15:00 rang twice"
[[ $(spans | wc -l) -eq 2 ]] || fail "C4: pulses $(spans | tr '\n' ' ')"
has "пропущен" && fail "C4: a bell listed as missed"

# --- C5: forward over a bell, then back before it ------------------------------------------------
begin C5
start "2026-12-14 08:19:55"
wait_until "2026-12-14 08:19:57"
step_clock 30
wait_for journal.log "пропущен звонок: Понедельник, урок 5, начало (2026-12-14 08:20:00)" 10 || fail "C5: not listed"
step_clock -35  # to about 08:19:56
wait_for journal.log "урок 5, начало (08:20:00).*ранее записан пропущенным" 20 || fail "C5: not rung after the step back"
wait_for journal.log "08:20:1.* звонок окончен" 20
stop
end
spans | grep -q '^08:20:00' || fail "C5: the port did not ring at 08:20:00: $(spans)"

# --- C6: a quiet day in Kalendar.txt -----------------------------------------------------------------
begin C6
printf '2026-12-14 тихо # зимние каникулы\n' >Kalendar.txt
start "2026-12-14 08:29:55"
wait_for journal.log "без звонка: Понедельник, урок 6, начало (2026-12-14 08:30:00) — тихий день по календарю: зимние каникулы" 15 ||
  fail "C6: the silenced bell is not journalled"
stop
end
[[ -z $(changes | grep ' 255$') ]] || fail "C6: the line went high"
rm -f Kalendar.txt

# --- C7: "Сегодня без звонков" from the menu ----------------------------------------------------------
if ((have_x)); then
  begin C7
  start_xvfb
  start "2026-12-14 08:34:48" "$display"
  window=$(DISPLAY=$display timeout 15 xdotool search --sync --onlyvisible --name '^Тилора' | head -n 1)
  toggle() {  # the "Файл" menu, once its window is up, and its second item
    DISPLAY=$display xdotool mousemove --window "$window" 20 10 click 1
    for _ in $(seq 50); do
      (($(DISPLAY=$display xdotool search --onlyvisible --class tilora 2>/dev/null | wc -l) >= 2)) && break
      sleep 0.1
    done
    DISPLAY=$display xdotool key Down Down Return
  }
  toggle
  wait_for journal.log "«Сегодня без звонков» включено: добавлено «2026-12-14 тихо»" 10 || fail "C7: the toggle is not journalled"
  wait_for journal.log "без звонка: Понедельник, урок 7, начало (2026-12-14 08:35:00) — тихий день по календарю$" 15 ||
    fail "C7: the silenced bell is not journalled"
  wait_until "2026-12-14 08:35:01.5"  # past the bell's second
  toggle
  wait_for journal.log "«Сегодня без звонков» выключено: убрано «2026-12-14 тихо»" 10 || fail "C7: the toggle back is not journalled"
  stop
  kill -TERM "$xvfb" 2>/dev/null
  end
  [[ -z $(changes | grep ' 255$') ]] || fail "C7: the line went high"
else
  echo "note: C7 skipped (Xvfb or xdotool missing)"
fi
rm -f Kalendar.txt

# --- C8: SIGKILL during a pulse, and a restart ------------------------------------------------------------
begin C8
start "2026-12-14 08:39:55"
wait_for journal.log "(08:40:00).*" 20 || fail "C8: no bell"
wait_until "2026-12-14 08:40:02"
stop KILL
before=$(wc -l <journal.log)
# The restart continues the faked clock.
QT_QPA_PLATFORM=offscreen LD_PRELOAD=$faketime_lib \
  "$program" --simulate --port-log port.log --journal journal.log >>stdout.txt 2>>stderr.txt &
pid=$!
children+=("$pid")
wait_for journal.log "предыдущий запуск оборвался около 08:40:0[0-9], звонок мог остаться включённым" 20 ||
  fail "C8: the abrupt end is not told: $(tail -n +$((before + 1)) journal.log | head -n 3)"
stop
end
spans | grep -q '^08:40:00.*(high at the end)' && fail "C8: the restart did not lower the line"

# --- C9: the display lost during a pulse ----------------------------------------------------------------
if ((have_x)); then
  begin C9
  start_xvfb
  start "2026-12-14 08:44:55" "$display"
  wait_for journal.log "(08:45:00).*" 20 || fail "C9: no bell"
  wait_until "2026-12-14 08:45:02"
  kill -TERM "$xvfb"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  wait "$pid" 2>/dev/null
  end
  has "звонок окончен досрочно, через [0-9],[0-9] с" || fail "C9: the cut pulse is not journalled"
  has "завершение: потеряна связь с дисплеем" || fail "C9: the end is not journalled"
  [[ $(changes | tail -n 1) == *" 0" ]] || fail "C9: the line was left high"
fi

# --- C10: SIGTERM during a pulse ---------------------------------------------------------------------
begin C10
start "2026-12-14 08:49:55"
wait_for journal.log "(08:50:00).*" 20 || fail "C10: no bell"
wait_until "2026-12-14 08:50:02"
stop
end
has "звонок окончен досрочно, через [0-9],[0-9] с" && has "завершение: по сигналу завершения" || fail "C10: the end lines"

# --- every line, and the summary --------------------------------------------------------------------------
[[ $(LC_ALL=C grep -avcE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} .' journal.log) -eq 0 ]] ||
  fail "a journal line without its stamp"
iconv -f UTF-8 -t UTF-8 journal.log >/dev/null 2>&1 || fail "the journal is not valid UTF-8"
[[ $(tr -d '\000' <journal.log | wc -c) -eq $(wc -c <journal.log) ]] || fail "a NUL in the journal"
"$tool" journal journal.log >summary.txt || fail "tilora-lpt journal: exit status $?"
grep -qx 'Пропущено: 1' summary.txt && grep -qx '  08:10:00  Понедельник, урок 3, начало' summary.txt ||
  fail "summary: missed"
grep -q '^  08:20:00  Понедельник, урок 5, начало$' summary.txt || fail "summary: 08:20:00 is not rung"
grep -q '^  08:40:00  Понедельник, урок 8, начало — длительность неизвестна: запуск оборвался$' summary.txt ||
  fail "summary: the bell of the abrupt end"
grep -q '^  08:50:00  Понедельник, урок 10, начало — [0-9],[0-9] с вместо 10$' summary.txt || fail "summary: the cut bell"
grep -q '^Программа обрывалась без завершения: 1$' summary.txt || fail "summary: the abrupt end"
grep -q '^Без звонка по календарю: ' summary.txt || fail "summary: silenced bells"

echo "case | port log: \$378 data (time value) | journal (time text)"
for case in "${cases[@]}"; do
  echo "---- $case"
  paste -d'|' <(changes | sed 's/^/  /') <(lines | sed 's/^/  /') | sed 's/^|/                     |/'
done
echo "---- tilora-lpt journal"
cat summary.txt
if ((failures)); then
  echo "--- stderr"; tail -n 20 stderr.txt
  echo "journal cases: $failures failed"
  exit 1
fi
echo "journal cases: passed"
