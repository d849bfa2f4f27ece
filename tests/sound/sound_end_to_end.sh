#!/usr/bin/env bash
# The bell as a sound, end to end, on a private PulseAudio whose null sink is
# recorded from its monitor:
#   - a lesson's start bell plays the start sound (a WAV) after the chosen delay,
#     its end bell the end sound (an OGG), each once and whole;
#   - a sound longer than the pulse is cut at the pulse's end;
#   - manual "ON" loops the start sound until "OFF" (driven by tilora_sound_drive);
#   - bad sound options end the run with status 2 before any port is touched;
#   - without a sound server the line still rings; the problem is told once at
#     start-up and once at every bell without its sound;
#   - a server that goes away for a moment is told once, and the sound comes back.
# (A server that comes later or after a long time away: sound_comes_back.sh.)
# The cases run side by side, each in a folder of its own with a server of its own
# (sound_lib.sh's run_case): first the programs that wait 13 s for their first bell,
# the bad options and the server going away; once the programs are up, manual "ON".
# Usage: sound_end_to_end.sh PROGRAM SOUND_DRIVE
set -euo pipefail
program=$(realpath "$1")
drive=$(realpath "$2")
source "$(dirname "$0")/sound_lib.sh"  # sets $work, removed with everything it started at exit
cd "$work"
near() { perl -e 'exit(abs($ARGV[0] - $ARGV[1]) <= $ARGV[2] ? 0 : 1)' "$@"; }  # value expected tolerance

# Test sounds: 2 s tones at half scale, a 15 s tone, and a text file named like a WAV,
# made once and linked into every case's folder.
mkdir sounds
sox -n -r 44100 -c 1 -b 16 sounds/start.wav synth 2 sine 440 vol 0.5
sox -n -r 44100 -c 1 sounds/end.ogg synth 2 sine 880 vol 0.5
sox -n -r 44100 -c 1 -b 16 sounds/long.wav synth 15 sine 660 vol 0.5
sox -n -r 44100 -c 1 -b 16 sounds/short.wav synth 1 sine 440 vol 0.5
echo 'not a sound' >sounds/text.wav
with_sounds() {
  ln "$work"/sounds/* .
  "$@"
}

# Bad input: status 2, the message names the option or file, nothing started.
bad_options() {
  for case in 'missing file|--sound|nothere.wav|nothere.wav' 'text named .wav|--sound|text.wav|text.wav' \
              'end sound missing|--sound-end|nothere.ogg|nothere.ogg' 'delay over 5000|--sound-delay|5001|5001' \
              'delay not a number|--sound-delay|-1|-1'; do
    IFS='|' read -r name option value named <<<"$case"
    status=0
    QT_QPA_PLATFORM=offscreen PULSE_SERVER=unix:$here/none.sock "$program" --simulate --port-log bad.log \
      "$option" "$value" 2>stderr.txt || status=$?
    if [[ $status -ne 2 ]]; then fail "$name: status $status, expected 2"
    elif ! grep -q -- "$named" stderr.txt; then fail "$name: the message does not name $named: $(cat stderr.txt)"
    elif [[ -e Vremena.dat || -s bad.log ]]; then fail "$name: something was started"
    else pass; fi
    rm -f bad.log
  done
}

# The first bell comes 13 s after the start: a bell within the first ten seconds
# finds the start-up's bell-off countdown still running and begins no pulse of its own.
lead=13

# No sound server: two bells ring on the line; the loss is told once, and each
# bell says it went without its sound.
no_server() {
  plan_clock $lead
  write_timetable $((8 * 3600)) $((8 * 3600 + 11))
  PULSE_SERVER=unix:$here/none.sock start_program --sound start.wav
  sleep_until $((bell_epoch + 13))
  stop_program || fail "no server: exit status $?"
  lost=$(grep -c 'звонки подаются только по линии' stderr.txt || true)
  silent=$(grep -c 'звонок без звука.*звук вернётся сам' stderr.txt || true)
  raised=$(pulse_times | wc -l)
  if [[ $lost -ne 1 || $silent -ne 2 ]]; then fail "no server: the loss told $lost times, silent bells $silent: $(cat stderr.txt)"
  elif [[ $raised -lt 2 ]]; then fail "no server: the line was raised $raised times, expected two bells"
  else pass; fi
}

# A start bell at 08:00:00 and its end bell at 08:00:12, sounds 300 ms late. What
# the program controls is when it hands each sound over: the server's record of
# the stream's opening, 300 ms after the line at most 150 ms late. What is heard
# comes after that by the server's buffering and the recording's own lag, which
# the monitor sets afresh for every recording (50-200 ms here, more on a busy
# machine): the heard onsets are bound to follow the openings within 600 ms,
# and to be late by the same amount at both bells (the recording's lag cancels).
bells() {
  start_pulse
  delay=300
  slack=150
  write_timetable $((8 * 3600)) $((8 * 3600 + 12))
  start_recording bells.raw
  log_streams streams.txt
  plan_clock $lead
  start_program --sound start.wav --sound-end end.ogg --sound-delay $delay
  sleep_until $((bell_epoch + 15))
  stop_program || fail "bells: exit status $?"
  stop_recording
  mapfile -t ups < <(pulse_times)
  mapfile -t stretches < <(sound_stretches bells.raw)
  if [[ ${#ups[@]} -ne 2 || ${#stretches[@]} -ne 2 ]]; then
    fail "bells: ${#ups[@]} pulses and ${#stretches[@]} sounds, expected 2 and 2 (${stretches[*]})"
    return
  fi
  local onsets=()
  for i in 0 1; do
    read -r from to <<<"${stretches[$i]}"
    onset=$(perl -e 'printf "%.0f", ($ARGV[0] + $ARGV[1] - $ARGV[2]) * 1000' "$rec_start" "$from" "${ups[$i]}")
    onsets+=("$onset")
    opened=$(stream_opened streams.txt "${ups[$i]}")
    tone=$(tone_between bells.raw "$from" "$to")
    length=$(perl -e 'printf "%.2f", $ARGV[1] - $ARGV[0]' "$from" "$to")
    expected_tone=$((i == 0 ? 440 : 880))
    times=$(timing $((i + 1)) "${ups[$i]}" $((bell_epoch + 12 * i)) "$onset" streams.txt)
    echo "$times, ${length} s, ${tone} Hz"
    if [[ -z $opened ]]; then fail "bell $((i + 1)): the server saw no stream opened ($times)"
    elif ((opened < delay - 50 || opened > delay + slack)); then
      fail "bell $((i + 1)): the program handed its sound over $opened ms after the line, expected $delay..$((delay + slack)) ($times)"
    elif ((onset < opened || onset > opened + 600)); then
      fail "bell $((i + 1)): heard $((onset - opened)) ms after the program handed it over, expected 0..600 ($times)"
    elif ! near "$length" 2 0.15; then fail "bell $((i + 1)): sound lasted $length s, expected 2"
    elif ! near "$tone" $expected_tone 30; then fail "bell $((i + 1)): tone $tone Hz, expected $expected_tone"
    else pass; fi
  done
  if ! near "${onsets[1]}" "${onsets[0]}" 50; then
    fail "bells: heard ${onsets[0]} and ${onsets[1]} ms after their lines, expected the same within 50 ms"
  else pass; fi
}

# WHAT passes when the recording FILE holds one stretch of sound, SECONDS long
# within TOLERANCE.
heard_once() {  # WHAT FILE SECONDS TOLERANCE
  local what=$1 file=$2 seconds=$3 tolerance=$4 stretches from to length
  mapfile -t stretches < <(sound_stretches "$file")
  read -r from to <<<"${stretches[0]:-0 0}"
  length=$(perl -e 'printf "%.2f", $ARGV[1] - $ARGV[0]' "$from" "$to")
  echo "$what: heard for $length s"
  if [[ ${#stretches[@]} -ne 1 ]] || ! near "$length" "$seconds" "$tolerance"; then
    fail "$what: ${stretches[*]}, expected one of $seconds s"
  else pass; fi
}

# A 15 s sound is cut with the 10 s pulse.
long_sound() {
  start_pulse
  write_timetable $((8 * 3600)) $((8 * 3600 + 3600))
  start_recording long.raw
  plan_clock $lead
  start_program --sound long.wav
  sleep_until $((bell_epoch + 12))
  stop_program || fail "long sound: exit status $?"
  stop_recording
  heard_once "long sound" long.raw 10 0.2
}

# Manual "ON" for 3.5 s with a 1 s sound: the sound repeats until "OFF".
manual() {
  start_pulse
  start_recording manual.raw
  "$drive" --sound short.wav -- on 3500 off 1000 2>drive.txt || fail "manual: the drive failed: $(cat drive.txt)"
  stop_recording
  heard_once manual manual.raw 3.5 0.3
}

# The server goes away for a second while bells ring: told once, and the sound
# comes back with the server (Qt tries the server again three seconds after the loss).
server_back() {
  start_pulse
  steps=()
  for _ in $(seq 8); do steps+=(start 1500 ended 100); done
  "$drive" --sound short.wav -- "${steps[@]}" 2>drive.txt &
  drive_pid=$!
  track "$drive_pid"
  sleep 3.5
  stop_pulse
  sleep 1
  start_pulse
  start_recording back.raw
  wait "$drive_pid" || fail "server back: the drive failed: $(cat drive.txt)"
  forget "$drive_pid"
  stop_recording
  lost=$(grep -c 'звонки подаются только по линии' drive.txt || true)
  back=$(grep -c 'снова доступно' drive.txt || true)
  heard=$(sound_stretches back.raw | wc -l)
  echo "server back: $heard sounds after the server returned"
  if [[ $lost -ne 1 || $back -ne 1 ]]; then fail "server back: told the loss $lost and the return $back times: $(cat drive.txt)"
  elif ((heard < 2)); then fail "server back: $heard sounds after the server returned, expected 2 or more"
  else pass; fi
}

run_case no-server with_sounds no_server
run_case bells with_sounds bells
run_case long-sound with_sounds long_sound
run_case bad-options with_sounds bad_options
run_case server-back with_sounds server_back
for name in no-server bells long-sound; do
  wait_for_line "$work/$name/port.log" 'write \$378 0 0$' 30 || true  # the start-up's switch-off
done
run_case manual with_sounds manual
join_cases

echo "sound end-to-end: $passes passed, $failures failed"
((failures == 0))
