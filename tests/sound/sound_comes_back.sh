#!/usr/bin/env bash
# The bell sound comes back by itself, on a private PulseAudio with a null sink,
# recorded from its monitor, under a faked clock:
#   - the program starts with no sound server; the server starts 5 s later with
#     no output device, which the program finds unusable; a device is added, and
#     the first bell is heard;
#   - the server stops after that bell and starts again 5.5 s later (longer than
#     the three seconds in which a sound server is commonly taken up again), and
#     the next bell, 6 s after that, is heard;
#   - the journal has one line for each loss and each return, in that order.
# Usage: sound_comes_back.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
source "$(dirname "$0")/sound_lib.sh"  # sets $work, removed with everything it started at exit
cd "$work"

# The sound heard in a recording that began at $2 at the bell N=$5 whose line went
# high at $3, due at $4 (real times), with the server's record of opened streams
# in $6: one stretch; the program hands the sound over (opens its stream) within
# 500 ms of the line, and it is heard within 600 ms of that (the server's
# buffering and the recording's own lag, which a busy machine lengthens).
# Prints the onset in ms and what took how long.
heard_at() {
  local from opened
  # On a busy machine the recorder may start late: then there is nothing to measure.
  perl -e 'exit($ARGV[0] < $ARGV[1] - 0.5 ? 0 : 1)' "$2" "$3" || { echo "the recording began after the bell"; return 1; }
  mapfile -t stretches < <(sound_stretches "$1")
  [[ ${#stretches[@]} -eq 1 ]] || { echo "${#stretches[@]} sounds"; return 1; }
  read -r from _ <<<"${stretches[0]}"
  onset=$(perl -e 'printf "%.0f", ($ARGV[0] + $ARGV[1] - $ARGV[2]) * 1000' "$2" "$from" "$3")
  echo "onset $onset ms ($(timing "$5" "$3" "$4" "$onset" "$6"))"
  opened=$(stream_opened "$6" "$3")
  [[ -n $opened ]] || { echo "the server saw no stream opened"; return 1; }
  ((opened > -100 && opened < 500 && onset >= opened && onset - opened <= 600))
}

# One timeline, one case (in a folder of its own, as sound_lib.sh's run_case makes).
comes_back() {
  sox -n -r 44100 -c 1 -b 16 start.wav synth 2 sine 440 vol 0.5

  # The server the program will look for, before there is one.
  export XDG_RUNTIME_DIR=$here HOME=$here PULSE_SERVER=unix:$here/pa.sock

  # Bells at 08:00:00 and 08:00:14 (rows whose start and end are the same time ring
  # once), the first 13 s after the program is up (a bell in its first ten seconds finds the
  # start-up's bell-off countdown still running).
  write_timetable $((8 * 3600)) $((8 * 3600)) $((8 * 3600 + 14)) $((8 * 3600 + 14))
  plan_clock 13
  start_program --sound start.wav --journal journal.txt
  wait_for_line journal.txt 'нет сервера звука: в соединении отказано (Connection refused)' 5 ||
    fail "no line of the missing server at start-up, in Russian words"
  sleep_until $((bell_epoch - 8))
  start_pulse without-sink
  for _ in $(seq 50); do
    pactl list short clients | grep -q tilora && break
    sleep 0.1
  done
  pactl list short clients | grep -q tilora || fail "the program did not connect to the server that came"
  grep -q 'снова доступно' journal.txt && fail "a server without an output device was taken as usable"
  log_streams streams1.txt
  add_sink
  wait_for_line journal.txt 'снова доступно' 5 || fail "the device's arrival was not noticed"
  start_recording first.raw
  first_start=$rec_start
  sleep_until $((bell_epoch + 2)).5
  stop_pulse
  stop_recording
  wait_for_line journal.txt 'сервер звука пропал' 5 || fail "the server's loss was not noticed"
  sleep_until $((bell_epoch + 8))
  start_pulse
  log_streams streams2.txt
  start_recording second.raw
  sleep_until $((bell_epoch + 17))
  stop_program || fail "exit status $?"
  stop_recording

  mapfile -t ups < <(pulse_times)
  if [[ ${#ups[@]} -ne 2 ]]; then
    fail "the line went high ${#ups[@]} times, expected 2"
  else
    result=$(heard_at first.raw "$first_start" "${ups[0]}" "$bell_epoch" 1 streams1.txt) || fail "bell 1 (server started 5 s after the program): $result"
    echo "bell 1, server started after the program: $result"
    result=$(heard_at second.raw "$rec_start" "${ups[1]}" $((bell_epoch + 14)) 2 streams2.txt) || fail "bell 2 (server away 5.5 s): $result"
    echo "bell 2, server back after 5.5 s away: $result"
  fi

  # One line a change, each in its place: lost (start-up), back, lost, back.
  changes=$(grep -o 'звонки подаются только по линии\|снова доступно' journal.txt | sed 's/звонки.*/lost/; s/снова.*/back/' |
    paste -sd ' ')
  silent=$(grep -c 'без звука' journal.txt || true)
  if [[ $changes != 'lost back lost back' || $silent -ne 0 ]]; then
    fail "journal: changes '$changes', $silent bells without sound: $(grep 'звук' journal.txt)"
  fi
}

run_case comes-back comes_back
join_cases

echo "sound comes back: $failures failed"
((failures == 0))
