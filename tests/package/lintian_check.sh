#!/usr/bin/env bash
# lintian_check.sh BUILD_DIR CPACK
# Packs BUILD_DIR with cpack and runs Debian's own package checker on the .deb:
# any error or warning fails. A tag that has to stay goes into an override file
# of the package, with its reason written beside it. Skipped (77) without
# lintian or dpkg.
set -euo pipefail
build_dir=$1
cpack=$2

command -v lintian >/dev/null 2>&1 || { echo "SKIP: lintian is not installed (scripts/setup.sh --test)"; exit 77; }
command -v dpkg-deb >/dev/null 2>&1 || { echo "SKIP: dpkg-deb is not installed"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-lintian.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/tilora_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "no single package in $work/out"; ls -l "$work/out"; exit 1; }

# Informational tags are shown, not judged. lintian complains on standard error
# about running as root; that line is no finding.
status=0
findings=$(lintian --info --display-level '>=info' --fail-on error,warning "${debs[0]}" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$findings" || true
((status == 0)) || { echo "FAIL: lintian found errors or warnings (status $status)"; exit 1; }
echo "OK: lintian accepts $(basename "${debs[0]}")"
