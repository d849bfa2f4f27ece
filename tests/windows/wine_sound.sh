#!/usr/bin/env bash
# The bell sound's Windows output on the real waveOut calls: cross-builds the
# sound driver (WaveOutPlayback over a WAV file) and runs it under Wine, whose
# sound goes to a private PulseAudio with a null sink; what the sink heard is
# recorded from its monitor. A 0.3 s tone played once and cut after 1 s must
# sound 0.3 s; looped and cut after 1.35 s it must sound without a break for
# 1.35 s (four and a half rounds: the cut is the stop, not a round's end). The
# start-up's loading refuses compressed and missing files with their messages.
#
#   wine_sound.sh SOURCE_DIR
#
# Exits 77 (skipped) when Wine, the cross compiler, PulseAudio or sox is missing.
set -euo pipefail
source_dir=$1

skip() {
  echo "SKIP: $*"
  exit 77
}
command -v wine >/dev/null 2>&1 || skip "Wine is not installed (Debian packages wine, wine64)"
compiler=$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)
[[ -n $compiler ]] || skip "the mingw-w64 cross compiler is not installed"
for tool in pulseaudio pactl parec sox; do
  command -v $tool >/dev/null 2>&1 || skip "$tool is not installed"
done

source "$source_dir/tests/sound/sound_lib.sh"
prefix=$work/wine
# The Wine server goes before the sound server and the folder.
trap 'WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true; cleanup_sound' EXIT
cd "$work"

"$compiler" -std=c++20 -O2 -static -I"$source_dir" "$source_dir/tests/windows/WaveOutDrive.cpp" \
  "$source_dir/sound/WaveOutPlayback.cpp" "$source_dir/sound/WaveFile.cpp" "$source_dir/sound/SoundFileWindows.cpp" \
  -lwinmm -o drive.exe

in_wine() {
  env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" timeout -k 10 "$@"
}
echo "== a fresh Wine prefix"
in_wine 300 wine wineboot --init >/dev/null 2>&1

start_pulse
sox -n -r 22050 -c 1 -b 16 tone.wav synth 0.3 sine 440 vol 0.5
start_recording heard.raw
in_wine 120 wine drive.exe tone.wav 1000 1350 | tr -d '\r' >drive.txt
sleep 0.5
stop_recording
cat drive.txt
expected=$'probe: ok\nonce: playing\nonce: stopped\nloop: playing\nloop: stopped'
[[ $(cat drive.txt) == "$expected" ]] || { echo "-- the driver did not play both"; exit 1; }

mapfile -t stretches < <(sound_stretches heard.raw)
echo "== heard (start end, s)"
printf '%s\n' "${stretches[@]}"
((${#stretches[@]} == 2)) || { echo "-- expected two stretches of sound"; exit 1; }
length() { awk '{ printf "%.3f", $2 - $1 }' <<<"$1"; }
once=$(length "${stretches[0]}")
looped=$(length "${stretches[1]}")
tone=$(tone_between heard.raw $(awk '{ print $1 + 0.4, $2 - 0.1 }' <<<"${stretches[1]}"))
echo "once: $once s, looped: $looped s at $tone Hz"
awk -v once="$once" -v looped="$looped" -v tone="$tone" 'BEGIN {
  exit !(once >= 0.25 && once <= 0.40 && looped >= 1.25 && looped <= 1.45 && tone >= 420 && tone <= 460) }' ||
  { echo "-- the lengths or the tone are off"; exit 1; }

# What the start-up says of each file (the program ends with status 2 on a refusal).
printf 'OggS\0\2rest of a stream' >bell.ogg
printf 'ID3\4\0\0\0\0\0\0more' >bell.mp3
mkdir folder.wav
failures=0
for case in "tone.wav|loaded 22050 1" \
  "bell.ogg|--sound: «bell.ogg»: не удаётся прочитать как звук (сжатый звук OGG; версия для Windows играет только WAV-файлы без сжатия (PCM): сохраните звук в WAV)" \
  "bell.mp3|--sound: «bell.mp3»: не удаётся прочитать как звук (сжатый звук MP3; версия для Windows играет только WAV-файлы без сжатия (PCM): сохраните звук в WAV)" \
  "missing.wav|--sound: «missing.wav»: файл не найден" \
  "folder.wav|--sound: «folder.wav»: файл не читается"; do
  file=${case%%|*} expected=${case#*|}
  said=$(in_wine 60 wine drive.exe --load "$file" | tr -d '\r' || true)
  echo "$file: $said"
  [[ $said == "$expected" ]] || { echo "-- expected: $expected"; failures=$((failures + 1)); }
done
((failures == 0))
echo "PASS"
