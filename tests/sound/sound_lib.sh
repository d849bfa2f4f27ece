# Shared by the sound test and the sound benchmark: a private PulseAudio with a null
# sink in a folder of its own, recording from the sink's monitor, the program under
# a shifted wall clock, and the analysis of what was heard.
#
# Needs: pulseaudio, pactl, parec, sox, libfaketime, perl. Sourcing makes $work, a
# fresh folder, and a trap that ends what was started here and removes it at exit.

work=$(mktemp -d)
pulse_pid= rec_pid= app_pid=
cleanup_sound() {
  [[ -n $app_pid ]] && kill -KILL "$app_pid" 2>/dev/null
  [[ -n $rec_pid ]] && kill "$rec_pid" 2>/dev/null
  [[ -n $pulse_pid ]] && kill "$pulse_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup_sound EXIT

faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
rate=8000  # recording rate: enough for tones up to 1 kHz and 10 ms windows

# Starts PulseAudio with the null sink "bell" on $work/pa.sock, or with no output
# device at all for "start_pulse without-sink" (add_sink adds it). Root needs no
# --system: -n skips the default configuration (and with it every real device),
# and the runtime, state and home folders all point into $work.
start_pulse() {
  export XDG_RUNTIME_DIR=$work HOME=$work PULSE_RUNTIME_PATH=$work/pulse PULSE_STATE_PATH=$work/pulse-state
  export PULSE_SERVER=unix:$work/pa.sock
  local sink=(-L "module-null-sink sink_name=bell rate=$rate")
  [[ ${1:-} == without-sink ]] && sink=()
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disable-shm=yes "${sink[@]}" \
    -L "module-native-protocol-unix socket=$work/pa.sock auth-anonymous=1" \
    --log-target=file:"$work/pulse.log" &
  pulse_pid=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "PulseAudio did not start: $(tail -5 "$work/pulse.log")"
  return 1
}

add_sink() {
  pactl load-module module-null-sink sink_name=bell rate=$rate >/dev/null
}

stop_pulse() {
  [[ -n ${pulse_pid:-} ]] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  pulse_pid=
}

# Records the sink's monitor into $1 (raw s16le mono at $rate) in the background;
# rec_start holds the wall clock (s, with fraction) at which recording began.
start_recording() {
  parec -d bell.monitor --raw --format=s16le --rate=$rate --channels=1 --latency-msec=10 >"$1" &
  rec_pid=$!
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
# 08:00:00 local time; sets fake_offset (whole seconds) and bell_epoch (real time of 08:00:00).
plan_clock() {
  local target now
  target=$(date -d '2026-12-14 08:00:00' +%s)
  now=$(date +%s)
  bell_epoch=$((now + $1))
  fake_offset=$((target - bell_epoch))
}

# Runs the program in the background under the shifted clock; sets app_pid.
start_program() {
  rm -f port.log
  LD_PRELOAD=$faketime_lib FAKETIME="$(printf %+d "$fake_offset")" FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1 \
    QT_QPA_PLATFORM=offscreen "$program" --simulate --port-log port.log "$@" >stdout.txt 2>stderr.txt &
  app_pid=$!
}

stop_program() {
  kill -TERM "$app_pid" 2>/dev/null
  local status=0
  wait "$app_pid" || status=$?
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
