#!/usr/bin/env bash
# The window program for Windows under Wine, beside the Linux one, on one private
# X server:
#   - both windows are measured from the screen: each button is pressed (and let
#     go elsewhere, so nothing is clicked) and the pixels that change give its
#     rectangle; the Windows window must match the Linux one;
#   - the Windows program's port log starts with the same accesses as the Linux
#     program's (the start-up order), its clock ticks, the manual mode's ON and
#     OFF reach the port, and its close writes the switch-off 0 last;
#   - a second start in the same folder refuses.
# A screenshot of each window is left in SHOT_DIR when given.
#
#   window_under_wine.sh SOURCE_DIR WINDOWS_BUILD_DIR LINUX_TILORA [SHOT_DIR]
#
# Exits 77 (skipped) without Wine, Xvfb, xdotool, xwd, or the Qt for Windows in
# the cache.
set -euo pipefail

source_dir=$1
build_dir=$2
linux_tilora=$3
shot_dir=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine_lib.sh"
require_windows_qt "$source_dir"
for need in xdotool xwd python3; do
  command -v "$need" >/dev/null 2>&1 || skip "$need is not installed (xdotool, x11-apps, python3)"
done

echo "== Windows build in $build_dir"
TILORA_WIN_BUILD=$build_dir "$source_dir/scripts/build-windows.sh" >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; exit 1; }
start_display

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

screen() { DISPLAY=$wine_display xwd -root -silent >"$1"; }
x() { DISPLAY=$wine_display xdotool "$@"; }

# Waits up to $2 seconds for a visible window named exactly $1; prints its id.
# The names are compared as UTF-8 text (_NET_WM_NAME): a program under Wine in
# a locale the host lacks sets its legacy name in another encoding.
wait_window() {
  local name=$1 seconds=$2 id candidate
  for ((i = 0; i < seconds * 5; ++i)); do
    id=""
    for candidate in $(x search --onlyvisible --class '.' 2>/dev/null); do
      [[ $(x getwindowname "$candidate" 2>/dev/null) == "$name" ]] && { id=$candidate; break; }
    done
    [[ -n $id ]] && break
    sleep 0.2
  done
  echo "$id"
}

# The rectangle of the control under window-relative point ($2, $3) of window
# $1, from the screen: pressed, dumped, moved off and let go.
pressed_box() {
  local window=$1 px=$2 py=$3 wx wy
  eval "$(x getwindowgeometry --shell "$window" | sed -n 's/^X=/wx=/p; s/^Y=/wy=/p')"
  # A first press gives the control the focus (and takes it from another), so
  # that the second one changes nothing but the control's own pixels.
  local press
  for press in focus measure; do
    x mousemove "$((wx + 400))" "$((wy + 300))"
    sleep 0.3
    screen "$work/before.xwd"
    x mousemove "$((wx + px))" "$((wy + py))" mousedown 1
    sleep 0.4
    screen "$work/after.xwd"
    x mousemove "$((wx + 400))" "$((wy + 300))" mouseup 1
  done
  sleep 0.3
  local box
  box=$(python3 "$here/screen.py" box "$work/before.xwd" "$work/after.xwd" "$((wx + px - 120))" "$((wy + py - 40))" 240 80)
  [[ $box == none ]] && { echo "none none none none"; return; }
  read -r bx by bw bh <<<"$box"
  echo "$((bx - wx)) $((by - wy)) $bw $bh"
}

# Points inside the controls, window-relative: client position plus the menu
# bar's height, measured below from each window.
controls=("BitBtn5 148 505" "BitBtn4 148 531" "BitBtn3 353 522" "BitBtn6 494 522" "Button1 681 519")

measure() {
  local window=$1 menu=$2 out=$3 entry name cx cy
  : >"$out"
  for entry in "${controls[@]}"; do
    read -r name cx cy <<<"$entry"
    echo "$name $(pressed_box "$window" "$cx" "$((cy + menu))")" >>"$out"
  done
}

# The menu bar's height: the client area is 546 high.
menu_height() {
  local height
  height=$(x getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p')
  echo "$((height - 546))"
}

# --- the Linux window, the reference
linux_dir=$work/linux
mkdir -p "$linux_dir"
(cd "$linux_dir" && DISPLAY=$wine_display QT_QPA_PLATFORM=xcb exec "$linux_tilora" --simulate \
  --port-log "$linux_dir/port.log" >"$linux_dir/out" 2>&1) &
linux_pid=$!
linux_window=$(wait_window 'Тилора  ' 30)
check "the Linux window appears" test -n "$linux_window"
[[ -n $linux_window ]] || exit 1
sleep 1
linux_menu=$(menu_height "$linux_window")
measure "$linux_window" "$linux_menu" "$work/linux.boxes"
[[ -z $shot_dir ]] || { screen "$work/linux.xwd" && python3 "$here/screen.py" png "$work/linux.xwd" "$shot_dir/linux.png"; }
kill -TERM "$linux_pid"
wait "$linux_pid" || true

# --- the Windows window
win_dir=$work/windows
cp -r "$build_dir/dist/tilora" "$win_dir"
# The prefix is made first, so that the start counts the program alone. A
# Russian Windows: its long time format is the clock's.
in_wine 300 wineboot -i >/dev/null 2>&1 || true
start_time=$(date +%s.%N)
(cd "$win_dir" && wine_locale=ru_RU.UTF-8 in_wine 300 ./tilora.exe --simulate --port-log 'port.log' >"$win_dir/out" 2>&1) &
wine_pid=$!
win_window=$(wait_window 'Тилора  ' 60)
shown_after=$(echo "$(date +%s.%N) - $start_time" | bc)
check "the Windows window appears (after ${shown_after} s)" test -n "$win_window"
[[ -n $win_window ]] || { cat "$win_dir/out"; exit 1; }
sleep 2
win_menu=$(menu_height "$win_window")
echo "window heights: Linux menu bar $linux_menu px, Windows $win_menu px"
eval "$(x getwindowgeometry --shell "$win_window" | sed -n 's/^WIDTH=/win_width=/p')"
eval "$(x getwindowgeometry --shell "$linux_window" 2>/dev/null | sed -n 's/^WIDTH=/linux_width=/p')" || true
check "the client area is 792 wide under Windows (${win_width:-?})" test "${win_width:-0}" = 792

# The clock ticks: the time text changes within two seconds.
screen "$work/t0.xwd"
sleep 1.5
screen "$work/t1.xwd"
eval "$(x getwindowgeometry --shell "$win_window" | sed -n 's/^X=/wx=/p; s/^Y=/wy=/p')"
tick=$(python3 "$here/screen.py" box "$work/t0.xwd" "$work/t1.xwd" "$((wx + 275))" "$((wy + win_menu))" 201 30)
check "the clock ticks ($tick)" test "$tick" != none

measure "$win_window" "$win_menu" "$work/windows.boxes"
[[ -z $shot_dir ]] || { screen "$work/windows.xwd" && python3 "$here/screen.py" png "$work/windows.xwd" "$shot_dir/windows.png"; }

echo "== controls measured from the screen (x y width height, window-relative; the client starts below the menu bar)"
printf '%-8s %-22s %-22s\n' control Linux Windows
paste -d' ' "$work/linux.boxes" "$work/windows.boxes" | while read -r name lx ly lw lh _ wx2 wy2 ww wh; do
  printf '%-8s %-22s %-22s\n' "$name" "$lx $ly $lw $lh" "$wx2 $wy2 $ww $wh"
done
# Same size and the same place in the client area, within 2 pixels.
while read -r name lx ly lw lh _ wx2 wy2 ww wh; do
  close() { local d=$(($1 - $2)); ((d >= -2 && d <= 2)); }
  check "$name matches" eval "close $lx $wx2 && close $((ly - linux_menu)) $((wy2 - win_menu)) && close $lw $ww && close $lh $wh"
done < <(paste -d' ' "$work/linux.boxes" "$work/windows.boxes")

# Manual mode, ON and OFF: the port sees 255, then 0.
click() {
  eval "$(x getwindowgeometry --shell "$win_window" | sed -n 's/^X=/wx=/p; s/^Y=/wy=/p')"
  x mousemove "$((wx + $1))" "$((wy + $2 + win_menu))" click 1
  sleep 0.5
}
click 148 531   # Ручной режим
click 357 522   # ON
click 491 522   # OFF
# The log's lines end in CRLF on Windows.
data_writes() { tr -d '\r' <"$1" | sed -n 's/.* write \$378 0 \([0-9]*\)$/\1/p'; }
writes=$(data_writes "$win_dir/port.log" | tr '\n' ' ')
check "ON then OFF reach the data register (writes: $writes)" eval '[[ "$writes" == *"255 0 "* ]]'

# A second start in the same folder refuses.
# It says so in a box; its OK ends it with status 1.
(cd "$win_dir" && in_wine 120 ./tilora.exe --simulate >"$win_dir/second.out" 2>&1) &
second_pid=$!
box=$(wait_window 'Тилора' 60)
check "a second start in the same folder shows its box" test -n "$box"
[[ -z $box ]] || x windowfocus --sync "$box" key Return
second=0
wait "$second_pid" || second=$?
check "the second start ends with status 1 ($second)" test "$second" = 1

# Close: the last data write is the switch-off 0.
x key --window "$win_window" alt+F4
for ((i = 0; i < 300; ++i)); do kill -0 "$wine_pid" 2>/dev/null || break; sleep 0.1; done
check "the window program ends after its close" eval '! kill -0 $wine_pid 2>/dev/null'
last=$(data_writes "$win_dir/port.log" | tail -n 1)
check "the last data write is 0 ($last)" test "$last" = 0

# The start-up order: the first accesses, without their times, as on Linux.
head_of() { tr -d '\r' <"$1" | sed -E 's/^[0-9-]+ [0-9:.]+ //' | head -n 20; }
check "the start-up order in the port log is the Linux one" diff <(head_of "$linux_dir/port.log") <(head_of "$win_dir/port.log")

((failures == 0))
