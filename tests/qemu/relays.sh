#!/usr/bin/env bash
# The relay backends and a PCIe card's parallel port on a real Linux kernel: a
# QEMU machine of Debian's kernel and busybox with a parallel port at 0xd010, a
# second 16550 (0x2f8, ttyS1) and the uhid module boots, runs relays-init.sh, powers off, and
# this script checks what the machine printed on its console:
#   - the parport at 0xd010 answers as $378 (probe names it), and a ring drives
#     the data register at 0xd010 to 255 and back to 0, read through /dev/port,
#     and off lowers it from 255 (the card found by its base address);
#   - an emulated HID relay board: probe lists it, a ring switches its channel
#     on and off (the emulator's record), a board of another name and a channel
#     it lacks are refused with code 2 and nothing switched, a user without
#     access gets code 5, tilora-lpt off works on it, and a board unplugged
#     during a ring makes the write fail, told once;
#   - a DTR relay on a 16550 in loopback: DSR follows the bell.
#
#   tests/qemu/relays.sh TILORA_LPT UHID_RELAY MODEM_LINES
#
# All three programs must be linked statically. Exit status: 0 passed, 1
# failed, 77 skipped (a tool the machine needs is not installed).
# Environment: TILORA_QEMU_CACHE (see kernel.sh), TILORA_QEMU_TIMEOUT (240 s).
set -euo pipefail

readonly skip_status=77
here=$(cd "$(dirname "$0")" && pwd)
readonly here

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit "$skip_status"; }

(($# == 3)) || { echo "usage: $0 TILORA_LPT UHID_RELAY MODEM_LINES" >&2; exit 2; }
command -v qemu-system-x86_64 >/dev/null ||
  skip "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio is not installed (Debian package cpio)"
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'install ok installed' ||
  skip "busybox-static is not installed (Debian package busybox-static)"
for program in "$@"; do
  [[ -x $program ]] || fail "no program at $program"
  if readelf -l "$program" 2>/dev/null | grep -q 'program interpreter'; then
    fail "$program is linked dynamically; the machine has no C library"
  fi
done

# shellcheck source=kernel.sh
source "$here/kernel.sh"
kernel=$(kernel_folder parport parport_pc ppdev hid uhid hid-generic)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilora-qemu-relays.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
image=$scratch/image
mkdir -p "$image"/{bin,dev,proc,sys,lib/modules}
cp /bin/busybox "$image/bin/busybox"
cp "$1" "$image/bin/tilora-lpt"
cp "$2" "$image/bin/uhid_relay"
cp "$3" "$image/bin/modem_lines"
cp "$kernel"/modules/* "$image/lib/modules/"
cp "$here/relays-init.sh" "$image/init"
chmod 755 "$image/init" "$image"/bin/*
(cd "$image" && find . -print0 | cpio --null --quiet -o -H newc -R 0:0) >"$scratch/initrd.cpio"

console=$scratch/console.log
timeout_seconds=${TILORA_QEMU_TIMEOUT:-240}
echo "Booting $(basename "$kernel") (software emulation, limit ${timeout_seconds} s)"
status=0
timeout -k 10 "$timeout_seconds" qemu-system-x86_64 -m 512 -nographic -no-reboot -parallel none \
  -chardev null,id=lpt -device isa-parallel,chardev=lpt,iobase=0xd010 \
  -serial mon:stdio -serial null \
  -kernel "$kernel/vmlinuz" -initrd "$scratch/initrd.cpio" \
  -append "console=ttyS0 quiet panic=-1" </dev/null >"$console" 2>&1 || status=$?
sed -e 's/\r$//' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g' "$console" >"$console.txt"
console=$console.txt
echo "----- console -----"
cat "$console"
echo "----- end of console -----"
((status != 124 && status != 137)) || fail "the machine did not power off within ${timeout_seconds} s"
grep -q '^=== done after' "$console" || fail "the machine's init did not run to its end"

failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
section() { awk -v name="=== $1 ===" '$0 == name { on = 1; next } /^=== / { on = 0 } on' "$console"; }
# Lines of record NAME: from "--- NAME ---" to the next "--- " line or up to
# and including the next "status:" line.
record() {
  awk -v name="--- $2 ---" '$0 == name { on = 1; next } /^--- / { on = 0 } on { print } /^status: / { on = 0 }' <<<"$1"
}
has_line() { grep -qxF -- "$2" <<<"$1"; }
has_text() { grep -qF -- "$2" <<<"$1"; }
lacks_text() { ! grep -qF -- "$2" <<<"$1"; }

text=$(section "pcie parport")
echo "[pcie parport at 0xd010]"
check "probe shows it as \$378 with its device and address" \
  has_line "$text" '$378: /dev/parport0 (0xd010), есть, данные читаются обратно'
check "probe exits 0" has_line "$text" 'status: probe 0'
check "ring --verbose tells the mapping" has_line "$text" '$378: /dev/parport0 (0xd010)'
check "ring exits 0" has_line "$text" 'status: ring 0'
check "/dev/port reads 255 at 0xd010 during the ring" has_line "$text" 'port: during 255'
check "/dev/port reads 0 at 0xd010 after the ring" has_line "$text" 'port: after 0'
check "off lowers the card as \$378 and exits 0" \
  test "$(sed -n '/^port: before off /,/^port: after off /p' <<<"$text" | sed '1d;$d' | tr '\n' /)" = \
  '$378: линии данных опущены (0)/status: off 0/'
check "/dev/port reads 255 at 0xd010 before off and 0 after" \
  test "$(grep -E '^port: (before|after) off ' <<<"$text" | cut -d' ' -f4 | tr '\n' /)" = 255/0/

text=$(section "hid relay")
hid=$(record "$text" /hid.log)
other=$(record "$text" /other.log)
echo "[hid relay through uhid]"
check "probe --relay hid shows the board as \$378" \
  has_line "$text" '$378: реле hid USBRelay2 /dev/hidraw0, канал 1, есть, данные читаются обратно'
check "probe lists the board with its serial" \
  has_line "$text" 'Реле: /dev/hidraw0: USBRelay2, серийный номер «QWERT», --relay hid:/dev/hidraw0'
check "probe names the other product as no relay" has_text "$text" 'Реле: /dev/hidraw1: «Van Ooijen Technische Informatica Other» - не реле'
check "the ring exits 0" has_line "$(record "$text" ring)" 'status: ring 0'
# The ring's channel 2 on, then off a second later, the board's mask following
# (the unplugged ring later switches it on once more and never off).
hid_pulse() {
  awk '$2 == "set" && $4 == "FF" && $5 == "02" && !on { on = $1 }
       $2 == "set" && $4 == "FD" && $5 == "02" && on && !off { off = $1 }
       $2 == "mask" && on && !off && $3 == 2 { up = 1 }
       $2 == "mask" && off && !down { down = ($3 == 0) + 1 }
       END { exit !(off - on >= 0.9 && off - on < 2 && up && down == 2) }' <<<"$hid"
}
check "the board's channel 2 went on and off a second later, its mask too" hid_pulse
check "the ring's reports are the board's 9-byte feature report" \
  has_text "$hid" 'set 00 FF 02 00 00 00 00 00 00'
check "another product name: code 2" has_text "$(record "$text" "wrong product")" 'код = 2'
check "another product name: nothing sent to it" lacks_text "$other" ' set '
check "a channel the board lacks: code 2" has_text "$(record "$text" "no such channel")" 'код = 2'
check "a channel the board lacks: nothing switched" lacks_text "$hid" ' 03 00 00'
check "a user without access to the node: code 5" has_text "$(record "$text" refused)" 'код = 5'
check "tilora-lpt off on the board exits 0" has_line "$(record "$text" off)" 'status: off 0'
unplugged=$(record "$text" unplugged)
check "a board unplugged during a ring: the lowering write fails, exit 1" has_line "$unplugged" 'status: unplugged 1'
check "a board unplugged during a ring: told once on stderr" \
  test "$(grep -c 'реле hid USBRelay2 /dev/hidraw0, канал 2: /dev/hidraw0: HIDIOCSFEATURE' <<<"$unplugged")" -eq 1

text=$(section "dtr relay")
dsr=$(record "$text" /dsr.log)
echo "[dtr relay on a 16550 in loopback]"
check "probe shows the line as \$378" \
  has_line "$text" '$378: реле dtr /dev/ttyS1, есть, данные читаются обратно'
check "the ring exits 0" has_line "$text" 'status: ring 0'
# The longest time DSR stayed high is the bell's second; DSR ends low.
dsr_pulse() {
  awk '$2 == "DSR" && $3 == 1 { up = $1 } $2 == "DSR" && $3 == 0 && up { d = $1 - up; if (d > max) max = d; up = 0 }
       $2 == "DSR" { last = $3 } END { exit !(max >= 0.9 && max < 2 && last == 0) }' <<<"$dsr"
}
check "DSR followed the bell: high for a second, then low" dsr_pulse

((failures == 0)) || fail "$failures check(s) failed"
echo "PASS"
