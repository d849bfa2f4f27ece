#!/usr/bin/env bash
# The package's removal on a real kernel: a tiny QEMU machine (Debian's kernel,
# busybox, dpkg, the parallel-port modules) installs the package built here
# with dpkg, starts the packaged tilora as an ordinary user on the emulated
# parallel port, lets a bell of its timetable begin, and removes the package
# with `dpkg -r` while the bell rings, once as it runs and once frozen by
# SIGSTOP, so that only a kill ends it (package-init.sh). Checked here: the data
# register reads 0 through /dev/port after the removal, no tilora process is
# left, the files are gone, and the last value QEMU traced to the data
# register during the removal is 0.
#
#   tests/qemu/package.sh BUILD_DIR CPACK TILORA TILORA_LPT
#
# TILORA and TILORA_LPT are the programs as built: their shared libraries (and
# Qt's offscreen platform plugin) go into the machine, where the package's
# stripped copies of them load the same ones.
#
# Exit status: 0 passed, 1 failed, 77 skipped (a tool the machine needs is not
# installed; scripts/setup.sh --test installs them).
#
# Environment: TILORA_QEMU_CACHE as for run.sh; TILORA_QEMU_TIMEOUT, seconds the
# machine may run before it is killed (default 480: two start-ups of the window
# program under software emulation, about 80 to 150 s on an idle machine).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly here
# shellcheck source=machine.sh
source "$here/machine.sh"

(($# == 4)) || { echo "usage: $0 BUILD_DIR CPACK TILORA TILORA_LPT" >&2; exit 2; }
build_dir=$1 cpack=$2 window=$3 tool=$4

machine_tools
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not installed"
window_checks "$window"

kernel=$(machine_kernel)
new_image "$here/package-init.sh" "$kernel"
"$cpack" --config "$build_dir/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/out/tilora_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no single package in $scratch/out"
cp "${debs[0]}" "$image/tilora.deb"
for program in /usr/bin/dpkg /usr/bin/dpkg-deb /usr/bin/dpkg-split /usr/bin/tar "$tool"; do copy_with_libraries "$image" "$program"; done
window_into_image "$image" "$window"
rm "$image/bin/tilora"  # the package brings its own
# Row 1 of every sheet switched on at 08:00:00, start and end alike.
mkdir -p "$image/home/bell"
timetable "$image/home/bell/Vremena.dat" 28800-28800

trace=$scratch/trace.log
boot_machine "$scratch" "$kernel" "${TILORA_QEMU_TIMEOUT:-480}" \
  -trace enable=parallel_ioport_write -trace enable=parallel_ioport_read -D "$trace"

# The names of the trace marks, in the order the machine made them.
mapfile -t marks < <(sed -n 's/.*trace mark: //p' "$console")

for name in "removal during a bell" "removal of a frozen program during a bell"; do
  text=$(section "$name")
  echo "[$name]"
  check "dpkg -i exits 0" has_line "$text" 'status: install 0'
  check "/dev/port reads 0 before the bell" has_line "$text" 'register: before the bell 0'
  check "/dev/port reads 255 while the bell rings" has_line "$text" 'register: during the bell 255'
  check "dpkg -r exits 0" has_line "$text" 'status: remove 0'
  check "/dev/port reads 0 after the removal" has_line "$text" 'register: after the removal 0'
  check "no tilora process is left" has_line "$text" 'left: none'
  check "the programs are gone" test "$(grep -c 'No such file or directory' <<<"$text")" -eq 2
  writes=$(traced_data_writes "$name")
  echo "     trace: data register written: $(uniq -c <<<"$writes" | awk '{ printf "%s x%d ", $2, $1 }')"
  check "QEMU traced the data register's last write during the removal as 0" test "$(tail -n 1 <<<"$writes")" = 0x00
done
text=$(section "removal during a bell")
check "SIGTERM closed the program (status 0)" has_line "$text" 'status: tilora 0'
text=$(section "removal of a frozen program during a bell")
check "the frozen program was killed (status 137), and the line is low all the same" \
  has_line "$text" 'status: tilora 137'

passed
