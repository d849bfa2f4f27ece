# Shared by the Wine checks (sourced): finding Wine and the cross compiler
# (skipping with 77 without them), the cross build, and one fresh, private
# prefix with its clean-up.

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

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 ||
  skip "the mingw-w64 cross compiler is not installed (Debian package g++-mingw-w64-x86-64)"

# cross_build SOURCE_DIR BUILD_DIR CMAKE GENERATOR MAKE_PROGRAM TARGET: configures
# the cross build (which must not inherit the host build's compiler or flags)
# and builds TARGET.
cross_build() {
  local source_dir=$1 build_dir=$2 cmake=$3 generator=$4 make_program=$5 target=$6
  echo "== cross build in $build_dir"
  local configure=("$cmake" -S "$source_dir" -B "$build_dir" -G "$generator"
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake"
    -DTILORA_GUI=OFF -DTILORA_TESTS=OFF -DTILORA_BENCH=OFF -DTILORA_FUZZ=OFF)
  [[ -z "$make_program" ]] || configure+=(-DCMAKE_MAKE_PROGRAM="$make_program")
  mkdir -p "$build_dir"
  env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS "${configure[@]}" >"$build_dir/configure.log" 2>&1 ||
    { cat "$build_dir/configure.log"; exit 1; }
  "$cmake" --build "$build_dir" --target "$target"
}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tilora-wine.XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-wine-output.XXXXXX")
# Stops this prefix's Wine server (and the service manager it runs), then removes both folders.
clean_up() {
  WINEPREFIX="$prefix" timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" timeout 60 "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$prefix" "$work"
}
trap clean_up EXIT

# Runs a Windows program in the prefix: 64-bit, no display, no Mono or Gecko
# installer prompts, no menu entries written to $HOME.
in_wine() {
  local seconds=$1
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u WINEARCH WINEPREFIX="$prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" \
    timeout -k 10 "$seconds" "$wine" "$@"
}
