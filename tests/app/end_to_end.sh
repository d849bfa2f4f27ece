#!/usr/bin/env bash
# Runs the built program the way an operator would on a machine without a parallel
# port, and checks what reached the port and the disk:
#   - a bad option ends the run with status 2 before anything starts;
#   - start-up probes the three ports twice (the connection, then the port list),
#     switches the line off, and creates Vremena.dat with its first-run contents;
#   - SIGTERM closes the window like its close button: the line is switched off
#     once more and the program ends with status 0;
#   - a switched-on row rings through the real tick timer, and SIGTERM during the
#     ring lowers the line.
set -euo pipefail
program=$(realpath "$1")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
cd "$work"
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A bad option: a message naming it, status 2, no file, no port touched.
status=0
"$program" --simulate=379 --port-log bad.log 2>stderr.txt || status=$?
[[ $status -eq 2 ]] || fail "bad option: status $status, expected 2"
grep -q -- '--simulate' stderr.txt || fail "bad option: stderr does not name it: $(cat stderr.txt)"
[[ ! -e Vremena.dat && ! -s bad.log ]] || fail "bad option: something was started"

# A ring: row 1 of every sheet on, starting three seconds from now, in a folder of
# its own, beside the run below. The daily sub-mode rings nothing on a Sunday, and
# a start that close to midnight would cross into the next day; both skip this part.
ring_pid=
if [[ $(date +%u) -ne 7 && 10#$(date +%H%M) -lt 2359 ]]; then
  mkdir ring
  at=$(($(date +%s) + 3))
  perl -e '
    my @t = localtime($ARGV[0]);
    my $time = 39715 + ($t[2] * 3600 + $t[1] * 60 + $t[0]) / 86400;
    my $row1 = pack("d<d<C", $time, $time, 1) . "\0" x 7;
    my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
    print(($row1 . $off x 17) x 7);' "$at" >ring/Vremena.dat
  (cd ring && exec "$program" --simulate --port-log port.log >stdout.txt 2>stderr.txt) &
  ring_pid=$!
  track "$ring_pid"
fi

# A real run on the simulated port at 0x378. Qt's painting log shows the tick at
# work: each new text of the clock label (the first tick's, then one a second)
# marks the label for repainting.
QT_LOGGING_RULES=qt.widgets.painting=true "$program" --simulate --port-log port.log >stdout.txt 2>stderr.txt &
pid=$!
track "$pid"
# Until the start-up's switch-off write is logged (49 lines), at most 20 s.
wait_for_lines port.log 49 20 || fail "start-up did not end within 20 s"
# Until the clock label has had four texts (the tick has run for two whole
# seconds more), at most 8 s: the bell-off timer's first firing is 10 s away.
clock_turned() { [[ $(grep -c '^qt\.widgets\.painting: Marking QRect.*name="StaticText156") dirty' stderr.txt) -ge 4 ]]; }
for _ in $(seq 160); do
  clock_turned && break
  sleep 0.05
done
clock_turned || fail "the tick did not turn the clock label over"
kill -TERM "$pid"
wait_status "$pid" 10
if [[ $status == running ]]; then
  fail "the program did not end within 10 s of SIGTERM"
else
  [[ $status -eq 0 ]] || fail "exit status $status after SIGTERM; stderr: $(grep -v '^qt\.widgets\.painting' stderr.txt)"
fi

# The log without its date and time.
probe() {  # data-register label, present?
  local port=$1
  if [[ $2 == yes ]]; then
    printf '%s\n' "read $port 0 0" "write $port 0 0" "read $port 0 0" "write $port 0 85" "read $port 0 85" \
      "write $port 0 170" "read $port 0 170" "write $port 0 0"
  else
    printf '%s\n' "read $port 0 255" "write $port 0 0" "read $port 0 255" "write $port 0 85" "write $port 0 170" \
      "write $port 0 255" "read $port 2 255" "read $port 1 255"
  fi
}
{
  for _ in 1 2; do probe '$3BC' no; probe '$378' yes; probe '$278' no; done
  echo 'write $378 0 0'  # start-up: line off
  echo 'write $378 0 0'  # exit: line off
} >expected.log
cut -d' ' -f3- port.log >actual.log
diff -u expected.log actual.log || fail "port log differs from the expected start-up and exit"
grep -Eqv '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} (read|write) \$[0-9A-F]{3} [0-7] [0-9]+$' port.log &&
  fail "a log line is not in the documented form"

record='\x00\x00\x00\x00\x60\x64\xe3\x40\x00\x00\x00\x00\x60\x64\xe3\x40\x00\x00\x00\x00\x00\x00\x00\x00'
for _ in $(seq 126); do printf "$record"; done >first-run.dat
cmp first-run.dat Vremena.dat || fail "Vremena.dat does not hold the first-run contents"

if [[ -n $ring_pid ]]; then
  # Until the line has been raised on fifty ticks (half the bell's second), or
  # that second is over, at most 20 s.
  for _ in $(seq 400); do
    [[ $(grep -c 'write \$378 0 255$' ring/port.log 2>/dev/null) -ge 50 ]] && break
    (($(date +%s) <= at)) || break
    kill -0 "$ring_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -TERM "$ring_pid"
  wait_status "$ring_pid" 10
  [[ $status == 0 ]] || fail "ring: exit status $status"
  cut -d' ' -f3- ring/port.log | tail -n +50 >after-start.log
  grep -q '^write \$378 0 255$' after-start.log || fail "ring: the line was never raised"
  grep -qv '^write \$378 0 \(0\|255\)$' after-start.log && fail "ring: unexpected accesses: $(sort -u after-start.log)"
  [[ $(tail -n 1 after-start.log) == 'write $378 0 0' ]] || fail "ring: the line was not lowered at exit"
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "end-to-end: 1 passed, 0 failed"
