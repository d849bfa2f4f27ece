#!/usr/bin/env bash
# deb_check.sh BUILD_DIR CPACK
# Packs BUILD_DIR with cpack, unpacks the .deb into a temporary root and checks
# that the companion runs from there and the desktop entry and icon are in place.
set -euo pipefail
build_dir=$1
cpack=$2

command -v dpkg >/dev/null 2>&1 || { echo "SKIP: dpkg is not installed"; exit 77; }
command -v dpkg-deb >/dev/null 2>&1 || { echo "SKIP: dpkg-deb is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/tilora_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no single package in $work/out"; ls -l "$work/out"; exit 1; }
deb=${debs[0]}

fail() { echo "FAIL: $*"; exit 1; }
[[ $(dpkg-deb -f "$deb" Package) == tilora ]] || fail "package name"

root=$work/root
dpkg -x "$deb" "$root"
[[ -x $root/usr/bin/tilora-lpt ]] || fail "usr/bin/tilora-lpt missing"
grep -qx 'Name=Тилора' "$root/usr/share/applications/tilora.desktop" || fail "desktop entry"
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/tilora.svg" || fail "icon"

out=$("$root/usr/bin/tilora-lpt" probe --simulate) || fail "probe exited with $?"
[[ $out == $'Путь: драйвер, семейство NT\n$378: есть, данные читаются обратно' ]] || fail "probe printed: $out"
echo "OK: $(basename "$deb")"
