# Shared by the sound tests and the sound benchmark: a private PulseAudio with a null
# sink in a folder of its own, recording from the sink's monitor, the program under
# a shifted wall clock, the analysis of what was heard, and cases run side by side,
# each in a folder of its own with a server of its own.
#
# Needs: pulseaudio, pactl, parec, sox, libfaketime, perl. Sourcing makes $work, a
# fresh folder, and a trap that ends what was started here and removes it at exit.

work=$(mktemp -d)
# The folder the server, the recording and the program live in: $work, or a case's own.
here=$work
pulse_pid= rec_pid= app_pid=
# Every process started here, "ID SIGNAL" a line (the signal that ends it at exit,
# KILL unless given), and "ended ID" once it has been waited for: a file, so that
# cases running in subshells side by side register theirs too. Each case ends its
# own on the way out (end_case); this is for a run cut short.
: >"$work/.pids"
track() { echo "$1 ${2:-KILL}" >>"$work/.pids"; }
forget() { echo "ended $1" >>"$work/.pids"; }
cleanup_sound() {
  local pid signal
  awk '$1 == "ended" { delete live[$2]; next } { live[$1] = $2 }
       END { for (pid in live) print pid, live[pid] }' "$work/.pids" |
    while read -r pid signal; do kill -"$signal" "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup_sound EXIT

faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
rate=8000  # recording rate: enough for tones up to 1 kHz and 10 ms windows

# A desktop's sound server runs at real-time priority (through rtkit), and a
# busy machine's other work cannot hold it up; so does the server here, and the
# recording and the stream log with it, where the test may raise them (root):
# what is measured is then the program's lateness, not this machine's load.
realtime=()
chrt -f 10 true 2>/dev/null && realtime=(chrt -f 10)

# Starts PulseAudio with the null sink "bell" on $here/pa.sock, or with no output
# device at all for "start_pulse without-sink" (add_sink adds it). Root needs no
# --system: -n skips the default configuration (and with it every real device),
# and the runtime, state and home folders all point into $here.
start_pulse() {
  export XDG_RUNTIME_DIR=$here HOME=$here PULSE_RUNTIME_PATH=$here/pulse PULSE_STATE_PATH=$here/pulse-state
  export PULSE_SERVER=unix:$here/pa.sock
  local sink=(-L "module-null-sink sink_name=bell rate=$rate")
  [[ ${1:-} == without-sink ]] && sink=()
  "${realtime[@]}" pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes "${sink[@]}" \
    -L "module-native-protocol-unix socket=$here/pa.sock auth-anonymous=1" \
    --log-target=file:"$here/pulse.log" &
  pulse_pid=$!
  track "$pulse_pid" TERM
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "PulseAudio did not start: $(tail -5 "$here/pulse.log")"
  return 1
}

add_sink() {
  pactl load-module module-null-sink sink_name=bell rate=$rate >/dev/null
}

stop_pulse() {
  if [[ -n ${pulse_pid:-} ]]; then
    { kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null; } || true
    forget "$pulse_pid"
  fi
  pulse_pid=
}

# Records the sink's monitor into $1 (raw s16le mono at $rate) in the background;
# rec_start holds the wall clock (s, with fraction) at which recording began.
start_recording() {
  "${realtime[@]}" parec -d bell.monitor --raw --format=s16le --rate=$rate --channels=1 --latency-msec=10 >"$1" &
  rec_pid=$!
  track "$rec_pid" TERM
  # The first bytes mark the start: what came before them was not recorded.
  for _ in $(seq 200); do
    [[ -s $1 ]] && break
    sleep 0.01
  done
  local bytes
  bytes=$(stat -c %s "$1")
  rec_start=$(perl -MTime::HiRes=time -e "printf '%.3f', time() - $bytes / 2 / $rate")
}

stop_recording() {
  kill "$rec_pid" 2>/dev/null || true  # it ends by itself with its server
  wait "$rec_pid" 2>/dev/null || true
  forget "$rec_pid"
  rec_pid=
}

# A Vremena.dat whose Monday rows ring at the given local times of day (seconds
# after midnight, start and end alternately: start1 end1 start2 end2 ...).
write_timetable() {
  perl -e '
    my @t = @ARGV;
    my $on = "";
    for my $r (0 .. 17) {
      if (2 * $r + 1 < @t) {
        $on .= pack("d<d<C", 39715 + $t[2*$r] / 86400, 39715 + $t[2*$r+1] / 86400, 1) . "\0" x 7;
      } else {
        $on .= pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
      }
    }
    my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
    print $on, $off x (18 * 6);' "$@" >Vremena.dat
}

# The shift of the wall clock that puts "now + $1 s" at Monday 14 December 2026
# 08:00:00 local time; sets fake_offset (whole seconds) and bell_epoch (real time of
# 08:00:00). start_program takes the lead again from the program's readiness.
plan_clock() {
  local target now
  clock_lead=$1
  target=$(date -d '2026-12-14 08:00:00' +%s)
  now=$(date +%s)
  bell_epoch=$((now + $1))
  fake_offset=$((target - bell_epoch))
}

# The program's faked clock: fake_offset in $here/faketime.txt, which libfaketime
# reads at every look at the clock (FAKETIME_NO_CACHE). Replaced whole, so that it
# is never read half written.
write_clock() {
  printf '%+d\n' "$fake_offset" >"$here/faketime.txt.new" && mv "$here/faketime.txt.new" "$here/faketime.txt"
}

# TILORA_TEST_START_DELAY=SECONDS holds up every start of the program by that
# long, as a busy machine can (the program, exec'd after the wait, keeps the id).
slow_start=()
[[ -z ${TILORA_TEST_START_DELAY:-} ]] ||
  slow_start=(bash -c 'LD_PRELOAD= sleep "$0" && exec "$@"' "$TILORA_TEST_START_DELAY")

# Runs the program in the background under the shifted clock; sets app_pid. The
# clock is held ten minutes before the bell until the program has switched its line
# off at start-up (the port log's first write), however long that takes on a busy
# machine; then plan_clock's lead runs from there. Sets startup (s from the launch
# to that line). Fails when the program shows no start-up in two minutes.
start_program() {
  rm -f port.log
  local lead=$clock_lead launched
  plan_clock 600
  write_clock
  launched=$(date +%s.%N)
  LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$here/faketime.txt FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1 \
    QT_QPA_PLATFORM=offscreen "${slow_start[@]}" "$program" --simulate --port-log port.log "$@" >stdout.txt 2>stderr.txt &
  app_pid=$!
  track "$app_pid"
  if ! wait_for_line port.log 'write \$378 0 0$' 120; then
    echo "start-up: the program switched no line off in 120 s: $(tail -3 stderr.txt)"
    return 1
  fi
  startup=$(awk -v l="$launched" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - l }')
  plan_clock "$lead"
  write_clock
}

# Writes the real time (s since the epoch) at which each stream was opened on the
# server into $1, one a line, in the background: the moment the program handed a
# sound over. It ends with its server.
log_streams() {
  "${realtime[@]}" pactl subscribe 2>/dev/null | "${realtime[@]}" perl -MTime::HiRes=time -ne '$| = 1; printf "%.3f\n", time() if /'"'"'new'"'"' on sink-input/' >"$1" &
  track $! TERM
}

# The ms from the real time RISE to the first stream opened after it (at most
# 50 ms before it) in the log STREAMS of log_streams; nothing when there is none.
stream_opened() {  # STREAMS RISE
  awk -v r="$2" '$1 >= r - 0.05 { printf "%.0f", ($1 - r) * 1000; exit }' "$1"
}

# What took how long around bell N (from 1) whose line went high at the real time
# RISE, due at the real time DUE, with the sound heard ONSET ms after the rise:
# the start-up, the program (the line against the bell's second) and the sound
# after the line. Given the log of log_streams, the sound's part is split into the
# program's (until it opened its stream) and the sound server's with the recording.
timing() {  # N RISE DUE ONSET [STREAMS]
  local rise opened=
  rise=$(perl -e 'printf "%.0f", ($ARGV[0] - $ARGV[1]) * 1000' "$2" "$3")
  [[ -z ${5:-} ]] || opened=$(stream_opened "$5" "$2")
  echo -n "bell $1: start-up ${startup} s, line high ${rise} ms after the bell's second, sound ${4} ms after the line"
  [[ -z $opened ]] || echo -n " (the program opened its stream at ${opened} ms, the server and the recording took $(($4 - opened)) ms more)"
  echo
}

stop_program() {
  kill -TERM "$app_pid" 2>/dev/null
  local status=0
  wait "$app_pid" || status=$?
  forget "$app_pid"
  app_pid=
  return $status
}

# The real times (s since the epoch, with ms) at which the line of $378 went high:
# the first write of 255 after a write of 0.
pulse_times() {
  awk '$3 == "write" && $4 == "$378" && $5 == 0 {
         if ($6 == 255 && !high) print $1, $2
         high = $6 == 255 }' port.log | while read -r day clock; do
    perl -MTime::Local=timelocal -e '
      my ($d, $c, $off) = @ARGV;
      my ($y, $mo, $da) = split /-/, $d;
      my ($h, $mi, $s) = split /:/, $c;
      my $whole = int($s);
      printf "%.3f\n", timelocal($whole, $mi, $h, $da, $mo - 1, $y) + ($s - $whole) - $off;' "$day" "$clock" "$fake_offset"
  done
}

# The stretches of sound in a recording: one line "start end" (s from the
# recording's start) per stretch, from 10 ms windows whose peak is above -30 dBFS;
# gaps under 100 ms do not split a stretch. Clicks shorter than 50 ms are left out:
# on a busy machine the sound server now and then repeats a few milliseconds of a
# sound's tail after it ended (a stream underrun), which is no sound of a bell.
sound_stretches() {
  sox -t raw -r $rate -e signed -b 16 -c 1 "$1" -t dat - | awk -v rate=$rate '
    /^;/ { next }
    { n++; v = $2 < 0 ? -$2 : $2; if (v > peak) peak = v
      if (n % (rate / 100) == 0) {
        t = n / rate; loud = peak > 0.0316; peak = 0
        if (loud) { if (!on) { start = t - 0.01; on = 1 } last = t }
        else if (on && t - last >= 0.1) { emit(); on = 0 }
      } }
    function emit() { if (last - start >= 0.05) printf "%.3f %.3f\n", start, last }
    END { if (on) emit() }'
}

# The dominant frequency (Hz) of a recording between $2 and $3 seconds.
tone_between() {
  sox -t raw -r $rate -e signed -b 16 -c 1 "$1" -n trim "$2" "=$3" stat 2>&1 | awk '/Rough.*frequency/ { print $3 }'
}

# Sleeps until the real time $1 (s since the epoch), if it is still to come.
sleep_until() {
  sleep "$(perl -MTime::HiRes=time -e 'my $d = $ARGV[0] - time(); printf "%.3f", $d > 0 ? $d : 0' "$1")"
}

# Waits up to $3 s for a line matching $2 in $1.
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Cases side by side. `run_case NAME FUNCTION ARGUMENTS...` runs FUNCTION in a
# subshell in a fresh folder $work/NAME, which becomes $here (so a server started
# there has its own socket, sink and recording); its report goes to
# $work/out/NAME.txt and one word per check (pass or fail) to $work/out/NAME.tally.
# A case that stops on an error (set -e) ends without "done" and counts as failed.
# join_cases waits for every case, prints the reports in the order the cases were
# started, and sets passes and failures.
mkdir "$work/out"
case_name=main
cases=() case_pids=()
fail() { echo "FAIL: $*"; echo fail >>"$work/out/$case_name.tally"; }
pass() { echo pass >>"$work/out/$case_name.tally"; }
run_case() {
  local name=$1
  shift
  mkdir "$work/$name"
  (
    case_name=$name here=$work/$name
    trap end_case EXIT
    cd "$here" || exit
    "$@"
    echo "done" >>"$work/out/$case_name.tally"
  ) >"$work/out/$name.txt" 2>&1 &
  track $!
  cases+=("$name") case_pids+=($!)
}
# Ends what a case left running, even when it stopped on an error: its program,
# its recording and its server, each waited for.
end_case() {
  if [[ -n $app_pid ]]; then
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    forget "$app_pid"
    app_pid=
  fi
  [[ -z $rec_pid ]] || stop_recording
  stop_pulse
}
join_cases() {
  local name pid
  wait
  for pid in "${case_pids[@]}"; do forget "$pid"; done
  passes=0 failures=0
  for name in "${cases[@]}"; do
    echo "[$name]"
    cat "$work/out/$name.txt"
    tally_case "$name"
  done
  return 0
}
# shellcheck source=../case_tally.sh
source "$(dirname "${BASH_SOURCE[0]}")/../case_tally.sh"
