# shellcheck shell=bash disable=SC2034,SC2030,SC2031  # sets variables for the scripts that source it; case_name is a case's own
# Shared by the black-box tests of the built program: a fresh folder with a trap
# that ends every process started here and removes the folder at exit, waits for
# events with a time limit, and a faked wall clock the test can read too.
#
# Sourcing makes $work and sets faketime_lib (empty when libfaketime is missing;
# the caller decides whether to skip). KEEP_WORK=1 keeps the folder for a look
# afterwards. Cases can run side by side in subshells (run_case, check,
# tally_case), each with a report of its own.

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-app.XXXXXX")
# Every process to end at exit, one id a line: a file, so that cases running in
# subshells side by side register theirs too.
: >"$work/.pids"
track() { echo "$1" >>"$work/.pids"; }
cleanup_app() {
  local pid
  while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$work/.pids"
  wait 2>/dev/null || true
  [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"
}
trap cleanup_app EXIT

# The thread-safe build: the program reads the clock on two threads (the
# window's and the bell line's), and the plain build's cached fake time can be
# read half-renewed by one while the other renews it (a real time then slips
# through, as a port-log line stamped with the real time of day).
faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1)

# The waits below poll every $poll seconds (a script with many cases side by
# side may poll less often); their limits are seconds of real time, however
# slowly a busy machine runs the polls.
poll=0.05

# Waits until FILE holds a line matching PATTERN (grep), at most SECONDS.
wait_for_line() {
  local file=$1 pattern=$2 deadline=$((EPOCHSECONDS + ${3:-20}))
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    ((EPOCHSECONDS < deadline)) || return 1
    sleep "$poll"
  done
}

# Waits until FILE holds at least COUNT lines, at most SECONDS.
wait_for_lines() {
  local file=$1 count=$2 deadline=$((EPOCHSECONDS + ${3:-20}))
  until [[ -f $file && $(wc -l <"$file") -ge $count ]]; do
    ((EPOCHSECONDS < deadline)) || return 1
    sleep "$poll"
  done
}

# Waits for PID (a child of this shell) to end, at most SECONDS; sets status to
# its exit status, or to "running".
wait_status() {
  local pid=$1 deadline=$((EPOCHSECONDS + ${2:-10}))
  while [[ $(ps -o stat= -p "$pid" 2>/dev/null) == [^Z]* ]]; do
    ((EPOCHSECONDS < deadline)) || { status=running; return; }
    sleep "$poll"
  done
  status=0
  wait "$pid" 2>/dev/null || status=$?
}

# The FAKETIME value (an offset from the real clock, to the millisecond) under
# which a process sees the local time WHEN (as date -d reads it) at this moment,
# or at the real time NOW (seconds since the epoch) if given. Unlike a start-at
# time it ties the process's clock to the test's: the test knows when that clock
# passes a time without the process telling it.
clock_offset() {
  local when now=${2:-$(date +%s.%N)}
  when=$(date -d "$1" +%s.%N) || return 1
  awk -v w="$when" -v n="$now" 'BEGIN { printf "%+.3f", w - n }'
}

# Waits until the clock shifted by OFFSET (from clock_offset) shows WHEN, at most
# SECONDS; fails at once when it would not in that time. It sleeps until then
# rather than polling: the clock is the test's own.
wait_for_clock() {
  local offset=$1 when seconds=${3:-60} left
  when=$(date -d "$2" +%s.%N) || return 1
  while left=$(awk -v w="$when" -v o="$offset" -v n="$(date +%s.%N)" 'BEGIN { printf "%.3f", w - o - n }') &&
    awk -v l="$left" 'BEGIN { exit !(l > 0) }'; do
    awk -v l="$left" -v s="$seconds" 'BEGIN { exit !(l <= s) }' || return 1
    sleep "$left"
  done
}

# A case's faked clock: an offset from the real one in faketime.txt in the
# current folder (the case's FAKETIME_TIMESTAMP_FILE), which libfaketime re-reads
# every second. set_clock makes "now" TIME (as date -d reads it), step_clock
# moves it by SECONDS; the file is replaced whole, so that libfaketime never
# reads it half written. In a case, wait_until waits until it shows TIME.
offset=0
write_clock() { echo "$offset" >faketime.txt.new && mv faketime.txt.new faketime.txt; }
set_clock() { offset=$(clock_offset "$1") && write_clock; }
step_clock() { offset=$(awk -v o="$offset" -v s="$1" 'BEGIN { printf "%+.3f", o + s }') && write_clock; }
wait_until() { wait_for_clock "$offset" "$1" 90 || check "the faked clock never reached $1" false; }

# A start that does not race the faked clock: hold_clock makes it stand still at
# TIME (a whole second; libfaketime reads a time with no "@" or "+" as frozen),
# the program starts, and once it has said it is up release_clock lets the clock
# run on from the same TIME. However long the start took, the program meets the
# same lead before its bell. The program sees the clock stand still from its
# start-up line (where its clock watch starts) until this shell notices and
# releases it; its clock watch takes a second of that for the clock set back.
# With one or a few programs starting that is far less; a dozen starting at once
# on a busy machine can pass it. Each fresh clock reading must read
# faketime.txt afresh (FAKETIME_NO_CACHE=1 in the program's environment): a copy
# cached for a second would keep the clock standing a second past the release.
held=
hold_clock() { held=$(date -d "$1" '+%F %T') && echo "$held" >faketime.txt.new && mv faketime.txt.new faketime.txt; }
release_clock() { set_clock "$held"; }
# The limit, in real seconds, for a program's start-up: generous, since nothing
# of the faked clock passes meanwhile.
start_delay=${TILORA_TEST_START_DELAY:-0}
startup_limit=$((start_delay + 90))
# Holds the clock at TIME, runs COMMAND... in the background, its output added to
# stdout.txt and stderr.txt (pid gets its id, tracked), waits until FILE has a
# line matching PATTERN, then releases the clock. Fails, with the clock still
# held, when the program never says it is up.
start_held() {  # TIME FILE PATTERN COMMAND...
  local at=$1 file=$2 pattern=$3
  shift 3
  hold_clock "$at" || return 1
  FAKETIME_NO_CACHE=1 "$@" >>stdout.txt 2>>stderr.txt &
  pid=$!
  track "$pid"
  wait_for_line "$file" "$pattern" "$startup_limit" || return 1
  release_clock
}

# TILORA_TEST_START_DELAY=SECONDS holds up every start of the program by that
# long, as a busy machine can: slow_start PROGRAM prints the command to run
# instead (the program itself, exec'd after the wait, keeps its process id).
slow_start() {  # PROGRAM
  if [[ -z ${TILORA_TEST_START_DELAY:-} ]]; then
    echo "$1"
    return
  fi
  local wrapper
  wrapper=$(mktemp "$work/slow-start.XXXXXX")
  printf '#!/bin/bash\nLD_PRELOAD= sleep %q\nexec %q "$@"\n' "$TILORA_TEST_START_DELAY" "$1" >"$wrapper"
  chmod 755 "$wrapper"  # a case may run it as another user
  echo "$wrapper"
}

# Starts a private X server; sets xvfb_pid and display.
start_xvfb() {
  local number_file
  number_file=$(mktemp "$work/display.XXXXXX")
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  track "$xvfb_pid"
  wait_for_line "$number_file" . 30
  display=:$(cat "$number_file")
}

# Each case runs in a subshell of its own beside the others; its report goes to
# out/NAME.txt and one word per check (pass or fail) to out/NAME.tally, and
# "done" when it has run to its end. The names go to cases, in order.
cases=()
run_case() {  # NAME FUNCTION ARGUMENTS...
  local name=$1
  shift
  mkdir -p "$work/out"
  (case_name=$name && "$@"; echo "done" >>"$work/out/$name.tally") >"$work/out/$name.txt" 2>&1 &
  cases+=("$name")
  track $!
}

# In a case: runs COMMAND and counts a pass, or says FAIL with DESCRIPTION.
check() {  # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo pass >>"$work/out/$case_name.tally"
  else
    echo "FAIL: $what"
    echo fail >>"$work/out/$case_name.tally"
  fi
}

# After the cases: tally_case NAME adds case NAME's checks to passes and failures.
# shellcheck source=../case_tally.sh
source "$(dirname "${BASH_SOURCE[0]}")/../case_tally.sh"
