# Shared by the Windows checks under Wine: finding Wine, one private prefix per
# run (removed with its Wine server at the end), running a program in it, and a
# private X server for the window program. Source it; `skip` exits 77.

skip() {
  echo "SKIP: $*"
  exit 77
}

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$(command -v "$candidate")
    break
  fi
done
[[ -n "$wine" ]] || skip "Wine is not installed (Debian package wine64)"
wineserver=""
for candidate in wineserver "$(dirname "$wine")/wineserver" /usr/lib/wine/wineserver; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wineserver=$(command -v "$candidate")
    break
  fi
done
[[ -n "$wineserver" ]] || skip "wineserver not found beside $wine"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tilora-wine.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-wine-output.XXXXXX")
xvfb_pid=""
# Stops this prefix's Wine server (and the service manager it runs) and the X
# server, then removes both folders. A script with more to clean sets its own
# trap and calls this from it.
wine_clean_up() {
  WINEPREFIX="$prefix" timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" timeout 60 "$wineserver" -w >/dev/null 2>&1 || true
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$prefix" "$work"
}
trap wine_clean_up EXIT

# Runs a Windows program in the prefix under a time limit: 64-bit, no Mono or
# Gecko installer prompts, no menu entries written to $HOME. No display unless
# one was started with start_display; the locale of wine_locale if set.
wine_display=""
wine_locale=""
in_wine() {
  local seconds=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u WINEARCH ${wine_display:+DISPLAY=$wine_display} \
    ${wine_locale:+LC_ALL=$wine_locale} WINEPREFIX="$prefix" \
    WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    timeout -k 10 "$seconds" "$wine" "$@"
}

# A private X server for the window program; sets wine_display.
start_display() {
  command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (Debian package xvfb)"
  local number_file=$work/display
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$number_file" 2>/dev/null &
  xvfb_pid=$!
  local i
  for ((i = 0; i < 100; ++i)); do
    [[ -s $number_file ]] && break
    sleep 0.1
  done
  [[ -s $number_file ]] || { echo "Xvfb did not start"; exit 1; }
  wine_display=:$(cat "$number_file")
}

# Cross-builds TARGET... into BUILD_DIR with the mingw-w64 toolchain (no GUI,
# no tests); skips when the cross compiler is missing or a target is no part
# of the Windows build. The cross build must not inherit the host build's
# compiler or flags.
#   cross_build SOURCE_DIR BUILD_DIR CMAKE GENERATOR MAKE_PROGRAM TARGET...
cross_build() {
  local source_dir=$1 build_dir=$2 cmake=$3 generator=$4 make_program=$5
  shift 5
  command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 ||
    skip "the mingw-w64 cross compiler is not installed (Debian package g++-mingw-w64-x86-64)"
  echo "== cross build in $build_dir"
  local configure=("$cmake" -S "$source_dir" -B "$build_dir" -G "$generator"
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake"
    -DTILORA_GUI=OFF -DTILORA_TESTS=OFF -DTILORA_BENCH=OFF -DTILORA_FUZZ=OFF)
  [[ -z "$make_program" ]] || configure+=(-DCMAKE_MAKE_PROGRAM="$make_program")
  mkdir -p "$build_dir"
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS "${configure[@]}" >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log"; exit 1; }
  local targets target
  targets=$("$cmake" --build "$build_dir" --target help 2>/dev/null || true)
  for target in "$@"; do
    grep -q "^$target:" <<<"$targets" || grep -q "^\.\.\. $target\$" <<<"$targets" ||
      skip "$target is no part of the Windows build yet"
  done
  "$cmake" --build "$build_dir" --target "$@"
}

# Maps COMn of the prefix to a device node (a pty's far end, say).
map_com_port() {
  local number=$1 device=$2
  mkdir -p "$prefix/dosdevices"
  ln -sfn "$device" "$prefix/dosdevices/com$number"
}

# The Qt for Windows in the cache, or a skip naming the command that builds it.
require_windows_qt() {
  local source_dir=$1
  windows_qt=$("$source_dir/scripts/build-windows.sh" --print-qt)
  [[ -n $windows_qt ]] ||
    skip "no Qt for Windows in the cache; build it once with: $source_dir/scripts/build-windows.sh --qt-only (about an hour)"
}
