#!/usr/bin/env bash
# Sound onset after the line goes high, over 20 bells (ten lessons' starts and
# ends, 11 s apart) on a private PulseAudio null sink, recorded from its monitor:
# prints each onset, then the median and the worst. The figures include the
# recording's own lag (the monitor hands parec its bytes some 50-100 ms late).
# Takes about four minutes. Usage: [BELLS=20] bench/sound/onset.sh build/tilora [DELAY_MS]
set -euo pipefail
program=$(realpath "$1")
delay=${2:-0}
source "$(dirname "$0")/../../tests/sound/sound_lib.sh"  # sets $work, removed with everything it started at exit
cd "$work"
sox -n -r 44100 -c 1 -b 16 start.wav synth 2 sine 440 vol 0.5
sox -n -r 44100 -c 1 end.ogg synth 2 sine 880 vol 0.5
times=()
for k in $(seq 0 $((${BELLS:-20} / 2 - 1))); do times+=($((8 * 3600 + 22 * k)) $((8 * 3600 + 22 * k + 11))); done
write_timetable "${times[@]}"
start_pulse
start_recording bells.raw
plan_clock 13
start_program --sound start.wav --sound-end end.ogg --sound-delay "$delay"
sleep $((bell_epoch + 22 * ${BELLS:-20} / 2 + 2 - $(date +%s)))
stop_program
stop_recording
mapfile -t ups < <(pulse_times)
mapfile -t stretches < <(sound_stretches bells.raw)
echo "${#ups[@]} bells, ${#stretches[@]} sounds, delay $delay ms"
grep -v '^QStandardPaths\|propagateSizeHints' stderr.txt || true
# Each bell's onset: the first sound that starts within 5 s after its line went high.
for up in "${ups[@]}"; do
  for stretch in "${stretches[@]}"; do
    read -r from _ <<<"$stretch"
    onset=$(perl -e 'printf "%.0f", ($ARGV[0] + $ARGV[1] - $ARGV[2]) * 1000' "$rec_start" "$from" "$up")
    if ((onset > -500 && onset < 5000)); then echo "$onset"; break; fi
  done
done | sort -n | awk '{ v[NR] = $1; printf "onset %d ms\n", $1 }
  END { if (NR) printf "median %d ms, worst %d ms over %d bells\n", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], NR }'
