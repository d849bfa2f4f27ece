#!/usr/bin/env bash
# The window program built for Windows, under Wine on its own Xvfb display, with
# its sound going to a private PulseAudio's null sink: the simulated port rings
# row 1 of today's sheet a little after the start, with a tone as its sound;
# while the bell rings the Windows session ends (wineboot --end-session: the
# WM_QUERYENDSESSION and WM_ENDSESSION every window receives). Checked from the
# port log (the last write to $378's data register is 0, after the bell's 255)
# and from the sink's monitor (the tone began with the bell and stopped with the
# end of the session). The program's own end is shown, not checked: Windows, and
# Wine, may end the process once its windows have answered WM_ENDSESSION.
#
#   wine_window.sh SOURCE_DIR WINDOWS_BUILD_DIR
#
# The program is built with scripts/build-windows.sh into WINDOWS_BUILD_DIR; its
# Qt DLLs and the platform plugin are laid beside it. Exits 77 (skipped) when
# Wine, Xvfb, PulseAudio or sox is missing, or the Qt for Windows is not in the
# cache.
set -euo pipefail
source_dir=$(realpath "$1")
build_dir=$(realpath -m "$2")

skip() {
  echo "SKIP: $*"
  exit 77
}
qt=$("$source_dir/scripts/build-windows.sh" --print-qt)
[[ -n $qt ]] ||
  skip "no Qt for Windows in the cache; build it once with: $source_dir/scripts/build-windows.sh --qt-only (about an hour)"
TILORA_WIN_BUILD=$build_dir "$source_dir/scripts/build-windows.sh" >/dev/null 2>&1 ||
  { echo "the Windows build failed: TILORA_WIN_BUILD=$build_dir scripts/build-windows.sh"; exit 1; }
exe=$build_dir/tilora.exe
for tool in wine Xvfb pulseaudio pactl parec sox perl; do
  command -v $tool >/dev/null 2>&1 || skip "$tool is not installed"
done

source "$source_dir/tests/sound/sound_lib.sh"
prefix=$work/wine
xvfb_pid=
trap 'WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true
      [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; cleanup_sound' EXIT
cd "$work"

# The program's folder as it is shipped: Qt's DLLs, the platform plugin, the
# compiler's runtime.
mkdir -p app/platforms
cp "$exe" app/
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" app/; done
cp "$qt/plugins/platforms/qwindows.dll" app/platforms/
runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll app/

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >xvfb.log 2>&1 &
xvfb_pid=$!
in_wine() {
  env DISPLAY="$display" WINEPREFIX="$prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" "$@"
}
echo "== a fresh Wine prefix"
in_wine timeout 300 wine wineboot --init >/dev/null 2>&1

start_pulse
sox -n -r 22050 -c 1 -b 16 app/tone.wav synth 30 sine 440 vol 0.5

# Row 1 of every sheet rings 20 s from now (local time of day; the prefix
# follows the host's time zone).
bell_at=$(($(date +%s) + 20))
perl -e '
  my ($at) = @ARGV;
  my @t = localtime($at);
  my $time = 39715 + ($t[2] * 3600 + $t[1] * 60 + $t[0]) / 86400;
  my $row1 = pack("d<d<C", $time, $time + 45 * 60 / 86400, 1) . "\0" x 7;
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print(($row1 . $off x 17) x 7);' "$bell_at" >app/Vremena.dat

start_recording heard.raw
(cd app && in_wine timeout -k 10 120 wine tilora.exe --simulate --port-log port.log --sound tone.wav \
  >../stdout.txt 2>../stderr.txt; echo $? >../status) &

# The bell: the first 255 on $378's data register.
for _ in $(seq 600); do
  grep -qE 'write \$378 0 255' app/port.log 2>/dev/null && break
  sleep 0.1
done
grep -qE 'write \$378 0 255' app/port.log || { echo "-- no bell in 60 s"; cat stderr.txt; exit 1; }
sleep 3
ended_at=$(perl -MTime::HiRes=time -e 'printf "%.3f", time()')
echo "== the session ends"
in_wine timeout 60 wine wineboot --end-session >end.log 2>&1 || true
for _ in $(seq 300); do
  [[ -s status ]] && break
  sleep 0.1
done
sleep 0.5
stop_recording

echo "== status: $(cat status 2>/dev/null || echo 'still running')"
echo "== stderr"; tr -d '\r' <stderr.txt
echo "== port log, its last lines"; tail -4 app/port.log
last=$(tr -d '\r' <app/port.log | awk '$3 == "write" && $4 == "$378" && $5 == 0 { v = $6 } END { print v }')
mapfile -t stretches < <(sound_stretches heard.raw)
echo "== heard (start end, s from the recording's start at $rec_start; the session ended at $ended_at)"
printf '%s\n' "${stretches[@]}"

failures=0
[[ $last == 0 ]] || { echo "-- the line was left at $last"; failures=$((failures + 1)); }
# One stretch of the tone, from about the bell to about the end of the session.
if ((${#stretches[@]} != 1)); then
  echo "-- expected one stretch of sound"
  failures=$((failures + 1))
else
  awk -v s="${stretches[0]}" -v rec="$rec_start" -v ended="$ended_at" 'BEGIN {
    split(s, t, " "); stop = rec + t[2]
    printf "the sound stopped %.2f s after the session ended\n", stop - ended
    exit !(t[2] - t[1] >= 2 && stop - ended > -0.5 && stop - ended < 5) }' || failures=$((failures + 1))
fi
((failures == 0)) && echo PASS
((failures == 0))
