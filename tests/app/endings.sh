#!/usr/bin/env bash
# Every way the program and its companion can end with a bell ringing, and what
# the bell line is left with. The program runs on the simulated port at 0x378
# under a faked wall clock (Monday 14 December 2026, 07:59:53, with row 1 of
# Monday switched on at 08:00:00), so the bell rings seven seconds after start.
# The cases run side by side, each in a folder of its own: first the window
# programs that wait for the bell, then, once they are up, the rest.
#
#   tests/app/endings.sh TILORA TILORA_LPT
#
# Checked, from the port log (the last write to $378's data register) and the
# exit status:
#   - tilora ended by SIGTERM, SIGINT, SIGHUP, SIGQUIT (status 0), by SIGSEGV or
#     SIGABRT (killed by that signal), and by its display going away (its own
#     Xvfb, ended): the last data write is 0 every time;
#   - tilora-lpt ring ended the same ways, and with its standard output a
#     closed pipe; tilora-lpt off after a ring was killed outright;
#   - a second tilora in the folder of a running one: its box and message, no
#     port access, the file untouched; after the first is killed, a new start works;
#   - no port (the connection is not ready) and a 100-byte Vremena.dat: two boxes,
#     and the program ends once the operator has closed both;
#   - started with 6 to 16 descriptors, and with a FIFO named Vremena.dat: no
#     abort and no hang.
#
# Exit status: 0 passed, 1 failed, 77 skipped (Xvfb, xdotool or libfaketime
# missing; scripts/setup.sh --test installs them).
set -uo pipefail

tool=$(realpath "$2")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
for need in Xvfb xdotool perl; do
  command -v "$need" >/dev/null || { echo "SKIP: $need is not installed"; exit 77; }
done
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (package faketime)"; exit 77; }
ulimit -c 0  # the crash cases must not leave core files behind

export TZ=UTC
export FAKETIME_DONT_FAKE_MONOTONIC=1
# One time for every case: Monday morning, seven seconds before the bell. Each
# window program's clock stands there until its start-up is done.
monday_morning='2026-12-14 07:59:53'

# A timetable whose row 1 of every sheet starts at 08:00:00, the rest off.
timetable() {
  perl -e '
    my $time = 39715 + 8 * 3600 / 86400;
    my $row1 = pack("d<d<C", $time, $time + 45 * 60 / 86400, 1) . "\0" x 7;
    my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
    print(($row1 . $off x 17) x 7);' >"$1/Vremena.dat"
}

# A fresh folder for one case, with the timetable in it.
case_dir() {
  local dir=$work/$1
  mkdir -p "$dir"
  timetable "$dir"
  echo "$dir"
}

# The last value written to $378's data register in a port log, or "none".
last_data_write() {
  local line
  line=$(grep ' write \$378 0 ' "$1" 2>/dev/null | tail -n 1)
  if [[ -n $line ]]; then echo "${line##* }"; else echo none; fi
}

# Starts the program in DIR under the faked clock, held until its start-up is
# done (the probes and switch-off, 49 lines of its port log); extra arguments follow.
start_program() {
  local dir=$1
  shift
  (cd "$dir" && hold_clock "$monday_morning")
  (cd "$dir" && LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$dir/faketime.txt FAKETIME_NO_CACHE=1 \
    exec "$program" --simulate --port-log port.log "$@" >stdout.txt 2>stderr.txt) &
  program_pid=$!
  track "$program_pid"
  wait_for_lines "$dir/port.log" 49 "$startup_limit" || return 0  # the case says what is missing
  (cd "$dir" && set_clock "$monday_morning")
}

# --- the window program ---------------------------------------------------------
signal_status() { [[ $1 == SEGV || $1 == ABRT ]] && echo $((128 + $(kill -l "$1"))) || echo 0; }
window_ending() {  # ENDING
  local ending=$1 dir expected last
  dir=$(case_dir "tilora-$ending")
  if [[ $ending == display ]]; then
    start_xvfb
    QT_QPA_PLATFORM=xcb DISPLAY=$display start_program "$dir"
  else
    QT_QPA_PLATFORM=offscreen start_program "$dir"
  fi
  if ! wait_for_line "$dir/port.log" ' write \$378 0 255$' 30; then
    check "tilora $ending: the bell never rang (start-up done at $(sed -n 49p "$dir/port.log" | cut -d' ' -f2); $(cat "$dir/stderr.txt"))" false
    return
  fi
  # At once, within the bell's own second: the tick still raises the line then,
  # so a tick after the ending would show as the last write.
  check "tilora $ending: the line was high when it ended" test "$(last_data_write "$dir/port.log")" = 255
  if [[ $ending == display ]]; then
    kill -TERM "$xvfb_pid"
    expected=1
  else
    kill -"$ending" "$program_pid"
    expected=$(signal_status "$ending")
  fi
  wait_status "$program_pid"
  last=$(last_data_write "$dir/port.log")
  echo "  $ending: exit $status, last data write $last"
  check "tilora $ending: exit status $status, expected $expected" test "$status" = "$expected"
  check "tilora $ending: last data write $last, expected 0" test "$last" = 0
}

# --- one program per folder ---------------------------------------------------------
second_instance() {
  local dir first second third before
  dir=$(case_dir instance)
  QT_QPA_PLATFORM=offscreen start_program "$dir"
  first=$program_pid
  wait_for_lines "$dir/port.log" 49 0 || check "first instance did not start" false
  before=$(sha256sum "$dir/Vremena.dat")
  (cd "$dir" && QT_QPA_PLATFORM=offscreen exec "$program" --simulate --port-log second.log \
    >second.out 2>second.err) &
  second=$!
  track "$second"
  wait_for_line "$dir/second.err" 'уже работает в этой папке' $((10 + start_delay))
  check "second instance: says so on standard error" grep -q 'уже работает в этой папке' "$dir/second.err"
  # Its box is up; a termination signal closes it, as the operator's OK would.
  kill -TERM "$second"
  wait_status "$second" 5
  check "second instance: ends promptly with status 1 (got $status)" test "$status" = 1
  check "second instance: no port access" test ! -s "$dir/second.log"
  check "second instance: the file untouched" test "$(sha256sum "$dir/Vremena.dat")" = "$before"
  check "first instance: still running" kill -0 "$first"
  kill -KILL "$first"
  wait "$first" 2>/dev/null
  QT_QPA_PLATFORM=offscreen start_program "$dir" --port-log third.log
  third=$program_pid
  wait_for_line "$dir/third.log" 'write \$378 0 0$' $((20 + start_delay))
  check "after a SIGKILL of the first, a new start works" grep -q 'write \$378 0 0$' "$dir/third.log"
  kill -TERM "$third"
  wait_status "$third"
  check "the new start ends with status 0 (got $status)" test "$status" = 0
}

# --- the companion ----------------------------------------------------------------
ring_ending() {  # ENDING
  local ending=$1 dir=$work/lpt-$1 pid last
  mkdir -p "$dir"
  "$tool" ring --simulate --seconds 30 --port-log "$dir/port.log" >"$dir/stdout.txt" 2>&1 &
  pid=$!
  track "$pid"
  wait_for_line "$dir/port.log" ' write \$378 0 255$' || { check "ring $ending: never raised" false; return; }
  kill -"$ending" "$pid"
  wait_status "$pid"
  last=$(last_data_write "$dir/port.log")
  echo "  $ending: exit $status, last data write $last"
  check "ring $ending: exit status $status" test "$status" = $((128 + $(kill -l "$ending")))
  check "ring $ending: last data write $last, expected 0" test "$last" = 0
}

ring_closed_output() {
  local dir=$work/lpt-pipe status last
  mkdir -p "$dir"
  # The reader is gone before the ring says a word.
  "$tool" ring --simulate --seconds 1 --port-log "$dir/port.log" 2>"$dir/stderr.txt" | true
  status=${PIPESTATUS[0]}
  last=$(last_data_write "$dir/port.log")
  echo "  closed output: exit $status, last data write $last"
  check "ring with a closed output: exit status $status, expected 0" test "$status" = 0
  check "ring with a closed output: last data write $last, expected 0" test "$last" = 0
}

ring_killed_then_off() {
  local dir=$work/lpt-off pid
  mkdir -p "$dir"
  "$tool" ring --simulate --seconds 30 --port-log "$dir/port.log" >/dev/null 2>&1 &
  pid=$!
  track "$pid"
  wait_for_line "$dir/port.log" ' write \$378 0 255$'
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  check "a killed ring leaves the line high (as written)" test "$(last_data_write "$dir/port.log")" = 255
  "$tool" off --simulate --port '$378' --port-log "$dir/port.log" >"$dir/off.txt" 2>&1
  check "off: exit 0 and says so" grep -qx '\$378: линии данных опущены (0)' "$dir/off.txt"
  check "off: the last data write is 0" test "$(last_data_write "$dir/port.log")" = 0
}

# --- the quit request survives a second box -----------------------------------------
lost_quit() {
  local dir=$work/lost-quit pid closed=0 caption window _
  mkdir -p "$dir"
  head -c 100 /dev/zero >"$dir/Vremena.dat"
  start_xvfb
  # The hardware backend: this machine has no parallel port, so the connection is
  # not ready (unless ioperm grants port access, which the check below notices).
  (cd "$dir" && QT_QPA_PLATFORM=xcb DISPLAY=$display exec "$program" >stdout.txt 2>stderr.txt) &
  pid=$!
  track "$pid"
  for caption in ERROR Тилора; do
    window=$(DISPLAY=$display timeout $((15 + start_delay)) xdotool search --sync --onlyvisible --name "^$caption\$" | head -n 1)
    if [[ -n $window ]]; then
      # No window manager: the box gets the focus directly, then the operator's Enter.
      DISPLAY=$display xdotool windowfocus --sync "$window" key Return
      closed=$((closed + 1))
      # Until the box is gone, at most 10 s.
      for _ in $(seq 200); do
        DISPLAY=$display xdotool search --onlyvisible --name "^$caption\$" | grep -qx "$window" || break
        sleep 0.05
      done
    fi
  done
  wait_status "$pid" 10
  if [[ $closed -eq 1 && $status != running ]]; then
    echo "  (only one box: the connection was ready on this machine; skipped)"
  else
    check "both boxes were shown (closed $closed)" test "$closed" = 2
    check "the program ends after the boxes are closed (status $status)" test "$status" != running
  fi
  kill -TERM "$xvfb_pid" 2>/dev/null
}

# --- no abort, no hang at start-up --------------------------------------------------
# Qt's painting log tells when a window (the main window or a box) has first
# reached the screen: from then on the program is up and waits for its user.
painted='^qt\.widgets\.painting: Flushing .* of '
few_descriptors() {  # LIMIT (a number, or fifo)
  local limit=$1 dir=$work/start-$1 pid
  mkdir -p "$dir"
  if [[ $limit == fifo ]]; then
    mkfifo "$dir/Vremena.dat"
    (cd "$dir" && QT_LOGGING_RULES=qt.widgets.painting=true QT_QPA_PLATFORM=offscreen exec "$program" \
      --simulate >stdout.txt 2>stderr.txt) &
  else
    timetable "$dir"
    (cd "$dir" && ulimit -n "$limit" && QT_LOGGING_RULES=qt.widgets.painting=true QT_QPA_PLATFORM=offscreen \
      exec "$program" --simulate >stdout.txt 2>stderr.txt) &
  fi
  pid=$!
  track "$pid"
  # Until a window is on the screen or the program has ended, at most 20 s after
  # its start: a program hung at start-up gets its termination signal after that.
  for _ in $(seq $(((20 + start_delay) * 20))); do
    grep -q "$painted" "$dir/stderr.txt" 2>/dev/null && break
    [[ $(ps -o stat= -p "$pid" 2>/dev/null) == [^Z]* ]] || break
    sleep 0.05
  done
  wait_status "$pid" 0
  if [[ $status == running ]]; then
    # Up (perhaps behind an error box): a termination signal ends it cleanly.
    kill -TERM "$pid"
    wait_status "$pid" 10
  fi
  echo "  $limit: status $status; $(grep -v '^qt\.widgets\.painting' "$dir/stderr.txt" | tr '\n' ' ' | cut -c1-160)"
  check "start-up with $limit: no abort (status $status)" test "$status" != 134
  check "start-up with $limit: ends on SIGTERM" test "$status" != running
  check "start-up with $limit: no 'terminate called'" test -z "$(grep -l 'terminate called' "$dir/stderr.txt")"
  if [[ $limit == fifo ]]; then
    check "a FIFO as the file: status 0 after SIGTERM (got $status)" test "$status" = 0
  fi
}

# The window programs that wait for the bell start first, by themselves.
for ending in TERM INT HUP QUIT SEGV ABRT display; do
  run_case "1-tilora-$ending" window_ending "$ending"
done
run_case 2-instance second_instance
for name in "${cases[@]}"; do
  wait_for_lines "$work/${name#*-}/port.log" 49 "$startup_limit"  # the start-up's probes and switch-off
done
# The rest, while those wait for their bell.
for ending in TERM INT HUP QUIT SEGV ABRT; do
  run_case "3-lpt-$ending" ring_ending "$ending"
done
run_case 4-lpt-pipe ring_closed_output
run_case 5-lpt-off ring_killed_then_off
run_case 6-lost-quit lost_quit
for limit in 6 8 10 12 16 fifo; do
  run_case "7-start-$limit" few_descriptors "$limit"
done
wait

failures=0
passes=0
headings=([1]="[tilora: endings during a bell]" [2]="[tilora: a second start in the same folder]"
  [3]="[tilora-lpt ring: endings during a bell]" [6]="[tilora: no port and a short file]"
  [7]="[tilora: few descriptors, a FIFO as the file]")
for name in "${cases[@]}"; do
  group=${name%%-*}
  [[ -n ${headings[$group]:-} ]] && echo "${headings[$group]}" && headings[$group]=
  cat "$work/out/$name.txt"
  tally_case "$name"
done

echo "endings: $passes passed, $failures failed"
((failures == 0))
