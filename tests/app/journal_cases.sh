#!/usr/bin/env bash
# One faked Monday (14 December 2026, UTC) of the bell journal, black-box: the
# program on the simulated port under libfaketime, journal and port log, each
# case's run started a few seconds before its bell, on a clock held until the
# program has said it is up. The cases run side by side,
# each in a folder of its own (its copy of Vremena.dat, its Kalendar.txt, its
# faked clock, journal, port log and output), and under a clock of its own: the
# faked clock is an offset from the real one in the case's faketime.txt, which
# libfaketime re-reads every second, so a case can set it forward or back while
# the program runs (the kernel's clock-set event never comes: the steps are
# found by the tick's own reads and the once-a-second poll).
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
#   C7  08:35:00  "Сегодня без звонков" from the menu (its own Xvfb, xdotool): the
#                 change journalled, the bell silenced, the toggle taken back
#   C8  08:40:00  SIGKILL during the pulse, restart: the abrupt end is told
#   C9  08:45:00  the X server (its own) killed during the pulse: the cut pulse
#                 and the end
#   C10 08:50:00  SIGTERM during the pulse: the cut pulse and the end
# Then the cases' journals, joined in case order into the day's journal, are
# checked line by line, and tilora-lpt journal sums the day up. Prints a table:
# each case's port-log changes of $378 next to its journal lines.
#
# Usage: journal_cases.sh TILORA TILORA_LPT. Exit 0 passed, 1 failed, 77 skipped.
# shellcheck disable=SC2031  # case_name is set in each case's subshell (run_case)
set -uo pipefail
tool=$(realpath "$2")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (package faketime)"; exit 77; }
command -v perl >/dev/null || { echo "SKIP: perl is not installed"; exit 77; }
have_x=1
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || have_x=0

export TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=1
fail() { check "$*" false; }

# Monday's rows, each one bell (its end is its start): one row per case, and
# row 11 at 08:15:06 for C4. Every other row, and every other sheet, off.
perl -e '
  sub t { my ($h, $m, $s) = @_; 39715 + ($h * 3600 + $m * 60 + $s) / 86400 }
  sub row { my $at = t(@_); pack("d<d<C", $at, $at, 1) . "\0" x 7 }
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print row(8, 0, 0), row(8, 5, 0), row(8, 10, 0), row(8, 15, 0), row(8, 20, 0), row(8, 30, 0),
        row(8, 35, 0), row(8, 40, 0), row(8, 45, 0), row(8, 50, 0), row(8, 15, 6), $off x 7, $off x 108;
' >"$work/Vremena.dat"

# Runs case FUNCTION in the folder named after the case, with its copy of the
# timetable and its faked clock.
in_folder() {  # FUNCTION
  if ! { mkdir "$work/$case_name" && cp "$work/Vremena.dat" "$work/$case_name/" && cd "$work/$case_name"; }; then
    fail "$case_name: no folder"
    return
  fi
  export FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt
  "$1"
}

# Starts the program from the faked time AT, offscreen or on an X DISPLAY, the
# clock held at AT until its start-up line. One case starts at a time: a dozen
# programs starting at once on a busy machine keep this shell from noticing the
# start-up line soon, and the program sees its clock stand still until then
# (a second of it is a step back in its journal; less of it shortens the steps
# that C3 and C5 make).
start() {  # AT [DISPLAY]
  local at=$1 display=${2:-} platform=(QT_QPA_PLATFORM=offscreen)
  [[ -z $display ]] || platform=(QT_QPA_PLATFORM=xcb "DISPLAY=$display")
  until mkdir "$work/starting" 2>/dev/null; do sleep "$poll"; done
  start_held "$at" journal.log "запуск: " env "${platform[@]}" LD_PRELOAD="$faketime_lib" \
    "$program" --simulate --port-log port.log --journal journal.log || fail "$case_name: no start-up line"
  rmdir "$work/starting"
}

# Ends the run with SIGNAL (TERM by default) and waits for it, at most 10 s.
stop() {
  kill -"${1:-TERM}" "$pid" 2>/dev/null
  wait_status "$pid" 10
}

# The case's journal lines without their date, and the changes of $378's data
# lines in its port log: "08:00:00.004 255".
lines() { cut -d' ' -f2- journal.log | cut -c1-220; }
changes() {
  awk '$3 == "write" && $4 == "$378" && $5 == 0 && $6 != last { print $2, $6; last = $6 }' port.log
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
c1() {
  {
    printf '# школа\n'
    # No blank, line end or "#" in it: one long "date" of control bytes and bytes that are not UTF-8.
    perl -e 'print map { chr } (0 .. 8, 11 .. 31, 127 .. 255) x 12; print "\n"'
    printf '2027-02-30 тихо\n'
  } >Kalendar.txt
  start "2026-12-14 07:59:55"
  wait_for_line journal.log "(08:00:00).*" 20 && wait_for_line journal.log "звонок окончен" 20 ||
    fail "C1: the bell was not journalled"
  stop
  has "окно с предупреждением: Строки файла Kalendar.txt" || fail "C1: the box is not journalled as a warning"
  [[ $(lines | head -n 1) == *"запуск: "* ]] || fail "C1: the start-up line is not first"
  [[ $(lines | grep -n 'звонок: ' | cut -d: -f1) -gt $(lines | grep -n 'окно с предупреждением' | cut -d: -f1) ]] ||
    fail "C1: the bell came before the box was journalled"
  has "звонок: Понедельник, урок 1, начало (08:00:00)" && has "^[0-9:.]* звонок окончен$" || fail "C1: rung and ended"
  has "пропущен" && fail "C1: a bell listed as missed"
  grep 'окно с предупреждением' journal.log |
    grep -q 'прочитать (они не действуют): / строка 2: неверная дата «\\x00\\x01[^»]*…», нужна дата вида 2027-03-07 или 07.03.2027 / строка 3: неверная дата «2027-02-30», нужна дата вида 2027-03-07 или 07.03.2027$' ||
    fail "C1: the box's text is not one escaped line: $(grep 'окно с' journal.log)"
}

# --- C2: started 9 s before a bell -----------------------------------------------------
c2() {
  start "2026-12-14 08:04:51"
  wait_for_line journal.log "(08:05:00).*" 20 && wait_for_line journal.log "08:05:1.* звонок окончен" 20 ||
    fail "C2: no bell"
  stop
  spans | grep -q '^08:05:00\.[0-9]*-08:05:10\.[0-9]* (10\.0[0-9]* s)$' || fail "C2: pulse $(spans)"
}

# --- C3: the clock set forward over a bell -------------------------------------------------
c3() {
  start "2026-12-14 08:09:55"
  wait_until "2026-12-14 08:09:57"
  step_clock 30
  wait_for_line journal.log "пропущен звонок: Понедельник, урок 3, начало (2026-12-14 08:10:00)" 10 ||
    fail "C3: the bell jumped over is not listed"
  wait_for_line journal.log "часы переведены на +30 с" 10 || fail "C3: the step is not journalled"
  stop
  [[ -z $(changes | grep ' 255$') ]] || fail "C3: the line went high"
  [[ $(lines | grep -c 'пропущен звонок') -eq 1 ]] || fail "C3: listed more than once"
}

# --- C4: the clock set back after a bell -----------------------------------------------------
c4() {
  start "2026-12-14 08:14:55"
  wait_for_line journal.log "(08:15:00).*" 20 || fail "C4: no bell"
  step_clock -20
  wait_for_line journal.log "(08:15:06).*" 40 && wait_for_line journal.log "08:15:1.* звонок окончен" 20 ||
    fail "C4: no 08:15:06 bell"
  stop
  [[ $(lines | grep -c 'звонок: Понедельник, урок 4, начало') -eq 1 ]] || fail "C4: 08:15:00 rang twice"
  [[ $(spans | wc -l) -eq 2 ]] || fail "C4: pulses $(spans | tr '\n' ' ')"
  has "пропущен" && fail "C4: a bell listed as missed"
}

# --- C5: forward over a bell, then back before it ------------------------------------------------
c5() {
  start "2026-12-14 08:19:55"
  wait_until "2026-12-14 08:19:57"
  step_clock 30
  wait_for_line journal.log "пропущен звонок: Понедельник, урок 5, начало (2026-12-14 08:20:00)" 10 ||
    fail "C5: not listed"
  step_clock -35  # to about 08:19:56
  wait_for_line journal.log "урок 5, начало (08:20:00).*ранее записан пропущенным" 20 ||
    fail "C5: not rung after the step back"
  wait_for_line journal.log "08:20:1.* звонок окончен" 20
  stop
  spans | grep -q '^08:20:00' || fail "C5: the port did not ring at 08:20:00: $(spans)"
}

# --- C6: a quiet day in Kalendar.txt -----------------------------------------------------------------
c6() {
  printf '2026-12-14 тихо # зимние каникулы\n' >Kalendar.txt
  start "2026-12-14 08:29:55"
  wait_for_line journal.log \
    "без звонка: Понедельник, урок 6, начало (2026-12-14 08:30:00) — тихий день по календарю: зимние каникулы" 15 ||
    fail "C6: the silenced bell is not journalled"
  stop
  [[ -z $(changes | grep ' 255$') ]] || fail "C6: the line went high"
}

# --- C7: "Сегодня без звонков" from the menu ----------------------------------------------------------
toggle() {  # the "Файл" menu of WINDOW, once its window is up, and its second item
  DISPLAY=$display xdotool mousemove --window "$window" 20 10 click 1
  for _ in $(seq 50); do
    (($(DISPLAY=$display xdotool search --onlyvisible --class tilora 2>/dev/null | wc -l) >= 2)) && break
    sleep 0.1
  done
  DISPLAY=$display xdotool key Down Down Return
}
c7() {
  start_xvfb
  # The window and the menu take their time on a busy machine: the toggle has
  # forty seconds before the bell.
  start "2026-12-14 08:34:20" "$display"
  window=$(DISPLAY=$display timeout 15 xdotool search --sync --onlyvisible --name '^Тилора' | head -n 1)
  toggle
  wait_for_line journal.log "«Сегодня без звонков» включено: добавлено «2026-12-14 тихо»" 10 ||
    fail "C7: the toggle is not journalled"
  wait_for_line journal.log "без звонка: Понедельник, урок 7, начало (2026-12-14 08:35:00) — тихий день по календарю$" 45 ||
    fail "C7: the silenced bell is not journalled"
  wait_until "2026-12-14 08:35:01.5"  # past the bell's second
  toggle
  wait_for_line journal.log "«Сегодня без звонков» выключено: убрано «2026-12-14 тихо»" 10 ||
    fail "C7: the toggle back is not journalled"
  stop
  kill -TERM "$xvfb_pid" 2>/dev/null
  [[ -z $(changes | grep ' 255$') ]] || fail "C7: the line went high"
}

# --- C8: SIGKILL during a pulse, and a restart ------------------------------------------------------------
c8() {
  local before
  start "2026-12-14 08:39:55"
  wait_for_line journal.log "(08:40:00).*" 20 || fail "C8: no bell"
  wait_until "2026-12-14 08:40:02"
  stop KILL
  before=$(wc -l <journal.log)
  # The restart continues the faked clock.
  QT_QPA_PLATFORM=offscreen LD_PRELOAD=$faketime_lib \
    "$program" --simulate --port-log port.log --journal journal.log >>stdout.txt 2>>stderr.txt &
  pid=$!
  track "$pid"
  wait_for_line journal.log "предыдущий запуск оборвался около 08:40:0[0-9], звонок мог остаться включённым" \
    "$startup_limit" ||
    fail "C8: the abrupt end is not told: $(tail -n +$((before + 1)) journal.log | head -n 3)"
  stop
  spans | grep -q '^08:40:00.*(high at the end)' && fail "C8: the restart did not lower the line"
}

# --- C9: the display lost during a pulse ----------------------------------------------------------------
c9() {
  start_xvfb
  start "2026-12-14 08:44:55" "$display"
  wait_for_line journal.log "(08:45:00).*" 20 || fail "C9: no bell"
  wait_until "2026-12-14 08:45:02"
  kill -TERM "$xvfb_pid"
  wait_status "$pid" 10
  has "звонок окончен досрочно, через [0-9],[0-9] с" || fail "C9: the cut pulse is not journalled"
  has "завершение: потеряна связь с дисплеем" || fail "C9: the end is not journalled"
  [[ $(changes | tail -n 1) == *" 0" ]] || fail "C9: the line was left high"
}

# --- C10: SIGTERM during a pulse ---------------------------------------------------------------------
c10() {
  start "2026-12-14 08:49:55"
  wait_for_line journal.log "(08:50:00).*" 20 || fail "C10: no bell"
  wait_until "2026-12-14 08:50:02"
  stop
  has "звонок окончен досрочно, через [0-9],[0-9] с" && has "завершение: по сигналу завершения" || fail "C10: the end lines"
}

for n in 1 2 3 4 5 6 7 8 9 10; do
  if ((!have_x)) && [[ $n == [79] ]]; then
    echo "note: C$n skipped (Xvfb or xdotool missing)"
    continue
  fi
  run_case "C$n" in_folder "c$n"
done
wait
day_cases=("${cases[@]}")

# --- every line of the day's journal, and the summary ------------------------------------------------------
for name in "${day_cases[@]}"; do cat "$work/$name/journal.log"; done >"$work/journal.log"
day_summary() {
  cd "$work" || return
  [[ $(LC_ALL=C grep -avcE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} .' journal.log) -eq 0 ]] ||
    fail "a journal line without its stamp"
  iconv -f UTF-8 -t UTF-8 journal.log >/dev/null 2>&1 || fail "the journal is not valid UTF-8"
  [[ $(tr -d '\000' <journal.log | wc -c) -eq $(wc -c <journal.log) ]] || fail "a NUL in the journal"
  "$tool" journal journal.log >summary.txt || fail "tilora-lpt journal: exit status $?"
  grep -qx 'Пропущено: 1' summary.txt && grep -qx '  08:10:00  Понедельник, урок 3, начало — часы переведены вперёд на 30 с' summary.txt ||
    fail "summary: missed"
  grep -q '^  08:20:00  Понедельник, урок 5, начало$' summary.txt || fail "summary: 08:20:00 is not rung"
  grep -q '^  08:40:00  Понедельник, урок 8, начало — длительность неизвестна: запуск оборвался$' summary.txt ||
    fail "summary: the bell of the abrupt end"
  grep -q '^  08:50:00  Понедельник, урок 10, начало — [0-9],[0-9] с вместо 10$' summary.txt || fail "summary: the cut bell"
  grep -q '^Программа обрывалась без завершения: 1$' summary.txt || fail "summary: the abrupt end"
  grep -q '^Без звонка по календарю: ' summary.txt || fail "summary: silenced bells"
}
run_case summary day_summary
wait

# Each case's failures, then its table; the summary and its failures last.
failures=0
# shellcheck disable=SC2034  # tally_case adds to it
passes=0
failed=()
echo "case | port log: \$378 data (time value) | journal (time text)"
for name in "${cases[@]}"; do
  before=$failures
  if [[ $name == summary ]]; then
    echo "---- tilora-lpt journal"
    cat "$work/summary.txt" 2>/dev/null
    cat "$work/out/$name.txt"
  else
    echo "---- $name"
    cat "$work/out/$name.txt"
    (cd "$work/$name" && paste -d'|' <(changes | sed 's/^/  /') <(lines | sed 's/^/  /') | sed 's/^|/                     |/')
  fi
  tally_case "$name"
  ((failures == before)) || failed+=("$name")
done
if ((failures)); then
  for name in "${failed[@]}"; do
    [[ -f $work/$name/stderr.txt ]] && { echo "--- $name: stderr"; tail -n 20 "$work/$name/stderr.txt"; }
  done
  echo "journal cases: $failures failed (${failed[*]})"
  exit 1
fi
echo "journal cases: passed"
