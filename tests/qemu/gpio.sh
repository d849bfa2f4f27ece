#!/usr/bin/env bash
# The GPIO relay on a real gpiochip: a QEMU machine of Debian's kernel and
# busybox with uhid and the kernel's driver for the MCP2221 USB adapter boots,
# runs gpio-init.sh, powers off, and this script checks what the machine printed
# on its console. The adapter is emulated through uhid (uhid_mcp2221.c); its own
# record of the GPIO set reports is the evidence of what the lines did:
#   - probe lists the chip's four unnamed lines, each with a ready --relay
#     option, and sets no line;
#   - a ring by label, by /dev path and by gpiochipN (active-low) drives that
#     line to on for the bell's second and back to off;
#   - a line past the chip's end and a missing chip give the start-up error with
#     code 2, a negative offset is bad usage (exit 2), a user without access gets
#     code 5, a second program on a ringing line gets code 170 (busy), an adapter
#     pulled out during a ring makes the lowering write fail, and none of these
#     sets a line.
#
#   tests/qemu/gpio.sh TILORA_LPT UHID_MCP2221
#
# Both programs must be linked statically. Exit status: 0 passed, 1 failed, 77
# skipped (a tool the machine needs is not installed, or the kernel has no
# driver for the adapter). Environment: TILORA_QEMU_CACHE (see kernel.sh),
# TILORA_QEMU_TIMEOUT (180 s).
set -euo pipefail

readonly skip_status=77
here=$(cd "$(dirname "$0")" && pwd)
readonly here

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit "$skip_status"; }

(($# == 2)) || { echo "usage: $0 TILORA_LPT UHID_MCP2221" >&2; exit 2; }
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
# A kernel built without the adapter's driver cannot show the chip: skip, not fail.
kernel=$(
  fail() {
    echo "$*" >&2
    [[ $* == "module hid-mcp2221 is not in the kernel package" ]] && exit "$skip_status"
    exit 1
  }
  kernel_folder hid uhid hid-mcp2221
) || {
  status=$?
  ((status == skip_status)) && skip "the kernel has no hid-mcp2221 module (CONFIG_HID_MCP2221)"
  fail "no kernel for the machine"
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilora-qemu-gpio.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
image=$scratch/image
mkdir -p "$image"/{bin,dev,proc,sys,lib/modules}
cp /bin/busybox "$image/bin/busybox"
cp "$1" "$image/bin/tilora-lpt"
cp "$2" "$image/bin/uhid_mcp2221"
cp "$kernel"/modules/* "$image/lib/modules/"
cp "$here/gpio-init.sh" "$image/init"
chmod 755 "$image/init" "$image"/bin/*
(cd "$image" && find . -print0 | cpio --null --quiet -o -H newc -R 0:0) >"$scratch/initrd.cpio"

console=$scratch/console.log
timeout_seconds=${TILORA_QEMU_TIMEOUT:-180}
echo "Booting $(basename "$kernel") (software emulation, limit ${timeout_seconds} s)"
status=0
timeout -k 10 "$timeout_seconds" qemu-system-x86_64 -m 512 -nographic -no-reboot -parallel none \
  -serial mon:stdio -kernel "$kernel/vmlinuz" -initrd "$scratch/initrd.cpio" \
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
# Console lines of case NAME, up to and including its "status:" line.
record() {
  awk -v name="--- $1 ---" '$0 == name { on = 1; next } /^--- / { on = 0 } on { print } /^status: / { on = 0 }' "$console"
}
# The emulator's reports during case NAME.
reports() { section emulator | awk -v name="@@ $1" '$0 == name { on = 1; next } /^@@ / { on = 0 } on'; }
# Levels given to line N during case NAME, in order, e.g. "0 1 0".
levels() { reports "$2" | awk -v line="$1" '$2 == "line" && $3 == line && $4 == "value" { printf "%s%s", sep, $5; sep = " " }'; }
# Seconds line N stayed at VALUE during case NAME (the first time it was set so).
held() {
  reports "$3" | awk -v line="$1" -v v="$2" '$2 == "line" && $3 == line && $4 == "value" {
      if (start && !end) end = $1
      if ($5 == v && !start) start = $1 }
    END { if (start && end) printf "%.3f", end - start }'
}
about_a_second() { awk -v s="$1" 'BEGIN { exit !(s >= 0.9 && s < 2) }'; }
has_line() { grep -qxF -- "$2" <<<"$1"; }
has_text() { grep -qF -- "$2" <<<"$1"; }
no_set() { ! reports "$1" | grep -q ' GPIO_SET '; }
never_on() { ! reports "$2" | grep -q "^[0-9.]* line $1 value $3\$"; }

echo "[the chip]"
check "the kernel's driver registered gpiochip0 «mcp2221_gpio» on the adapter" \
  grep -qE '^gpiochip0: GPIOs [0-9]+-[0-9]+, parent: hid/0003:04D8:00DD\.[0-9A-F]+, mcp2221_gpio' \
  <(section gpiochip0)

echo "[probe]"
text=$(record probe)
for line in 0 1 2 3; do
  check "probe lists line $line with its option" \
    has_line "$text" "Реле: gpiochip0 «mcp2221_gpio», линия $line: --relay gpio:mcp2221_gpio:$line"
done
check "probe sent the adapter nothing" test -z "$(reports probe)"
text=$(record probe-relay)
check "probe --relay shows the line as \$378" \
  has_line "$text" '$378: реле gpio mcp2221_gpio:0 (gpiochip0), есть, данные читаются обратно'
check "probe --relay lists its own line as in use" \
  has_line "$text" 'Реле: gpiochip0 «mcp2221_gpio», линия 0, занята («tilora»): --relay gpio:mcp2221_gpio:0'
check "probe --relay exits 0" has_line "$text" 'status: probe 0'
check "probe --relay never set the line on" never_on 0 probe-relay 1
check "probe as a user without access says so" \
  has_line "$(record probe-refused)" 'Реле: gpiochip0: нет доступа (нужны права на /dev/gpiochip0, например группа gpio)'

echo "[rings]"
for ring in "label 0 0 1 0" "path 1 0 1 0" "chip-low 2 1 0 1"; do
  read -r name line off on off_again <<<"$ring"
  check "$name: the ring exits 0" has_line "$(record "$name")" 'status: ring 0'
  check "$name: line $line went $off, $on, $off_again" test "$(levels "$line" "$name")" = "$off $on $off_again"
  check "$name: line $line stayed $on for the bell's second" about_a_second "$(held "$line" "$on" "$name")"
done
check "label: the line was made an output" has_text "$(reports label)" 'line 0 direction out'

echo "[faults]"
text=$(record past-end)
check "a line past the chip's end: code 2, named" has_text "$text" 'линии от 0 до 3, линии 4 нет'
check "a line past the chip's end: the start-up error" has_text "$text" 'драйвер ERROR,  код = 2'
check "a missing chip: code 2, named" has_text "$(record no-chip)" 'нет /dev/gpiochip7'
check "a missing chip: the start-up error" has_text "$(record no-chip)" 'драйвер ERROR,  код = 2'
check "a negative offset: bad usage" has_line "$(record negative)" 'status: ring 2'
check "a user without access: code 5" has_text "$(record refused)" 'драйвер ERROR,  код = 5'
check "a second program on a ringing line: code 170" has_text "$(record busy)" 'драйвер ERROR,  код = 170'
check "a second program on a ringing line: the first still rings and ends" \
  has_line "$(record busy-first)" 'status: first 0'
check "a second program on a ringing line: line 0 went 0, 1, 0 once" test "$(levels 0 busy)" = "0 1 0"
for name in past-end no-chip negative refused; do
  check "$name: nothing sent to the adapter" no_set "$name"
done
text=$(record unplugged)
check "an adapter pulled out during a ring: exit 1" has_line "$text" 'status: unplugged 1'
check "an adapter pulled out during a ring: told once" \
  test "$(grep -c 'реле gpio mcp2221_gpio:0 (gpiochip0) не отвечает: mcp2221_gpio:0: запись значения' <<<"$text")" -eq 1

echo "[GPIO set reports of the rings, as the emulator received them]"
for name in label path chip-low; do reports "$name" | grep ' GPIO_SET ' | sed "s/^/$name: /"; done

((failures == 0)) || fail "$failures check(s) failed"
echo "PASS"
