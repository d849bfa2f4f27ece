#!/usr/bin/env bash
# The GPIO relay on a real gpiochip: the relay machine (relays.sh, which boots
# it) has uhid and the kernel's driver for the MCP2221 USB adapter, and runs
# gpio-init.sh's cases; this script checks what the machine printed on its
# console. The adapter is emulated through uhid (uhid_mcp2221.c); its own
# record of the GPIO set reports is the evidence of what the lines did:
#   - probe lists the chip's four unnamed lines, each with a ready --relay
#     option, and sets no line;
#   - a ring by label, by /dev path and by gpiochipN (active-low) drives that
#     line to on for the bell's second and back to off;
#   - a line past the chip's end and a missing chip give the start-up error with
#     code 2, a negative offset is bad usage (exit 2), a user without access gets
#     code 5, a second program on a ringing line gets code 170 (busy), an adapter
#     pulled out during a ring makes the lowering write fail, and none of these
#     sets a line;
#   - under the window program (when the machine had it), an active-low line
#     whose adapter resets between bells and comes back with its lines low: the
#     loss is journalled within 1 s of the reset, the line is set to its off
#     level within 1 s of the chip's return and never on, and the journal's
#     time away counts from the loss.
#
#   tests/qemu/gpio.sh OUT
#
# OUT is the folder relays.sh boot left the console in. Exit status: 0 passed,
# 1 failed, 77 skipped (the machine was skipped, or the kernel has no driver
# for the adapter).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly here
# shellcheck source=machine.sh
source "$here/machine.sh"

(($# == 1)) || { echo "usage: $0 OUT" >&2; exit 2; }
[[ ! -f $1/skipped ]] || skip "$(cat "$1/skipped")"
console=$1/console.txt
[[ -f $console ]] || fail "no console in $1: the machine's test (qemu.relays_machine) did not pass"
grep -q '^=== no gpio adapter' "$console" && skip "the kernel has no hid-mcp2221 module (CONFIG_HID_MCP2221)"
# The GPIO cases' lines: the relay cases around them have cases of the same names.
gpio_text=$(awk '$0 == "=== gpiochip0 ===" { on = 1 } $0 == "=== emulator ===" { on = 0 } on' "$console")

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
# Console lines of GPIO case NAME, up to and including its "status:" line.
case_lines() { record "$gpio_text" "$1"; }
no_set() { ! reports "$1" | grep -q ' GPIO_SET '; }
never_on() { ! reports "$2" | grep -q "^[0-9.]* line $1 value $3\$"; }

echo "[the chip]"
check "the kernel's driver registered gpiochip0 «mcp2221_gpio» on the adapter" \
  grep -qE '^gpiochip0: GPIOs [0-9]+-[0-9]+, parent: hid/0003:04D8:00DD\.[0-9A-F]+, mcp2221_gpio' \
  <(section gpiochip0)

echo "[probe]"
text=$(case_lines probe)
for line in 0 1 2 3; do
  check "probe lists line $line with its option" \
    has_line "$text" "Реле: gpiochip0 «mcp2221_gpio», линия $line: --relay gpio:mcp2221_gpio:$line"
done
check "probe sent the adapter nothing" test -z "$(reports probe)"
text=$(case_lines probe-relay)
check "probe --relay shows the line as \$378" \
  has_line "$text" '$378: реле gpio mcp2221_gpio:0 (gpiochip0), есть, данные читаются обратно'
check "probe --relay lists its own line as in use" \
  has_line "$text" 'Реле: gpiochip0 «mcp2221_gpio», линия 0, занята («tilora»): --relay gpio:mcp2221_gpio:0'
check "probe --relay exits 0" has_line "$text" 'status: probe 0'
check "probe --relay never set the line on" never_on 0 probe-relay 1
check "probe as a user without access says so" \
  has_line "$(case_lines probe-refused)" 'Реле: gpiochip0: нет доступа (нужны права на /dev/gpiochip0, например группа gpio)'

echo "[rings]"
for ring in "label 0 0 1 0" "path 1 0 1 0" "chip-low 2 1 0 1"; do
  read -r name line off on off_again <<<"$ring"
  check "$name: the ring exits 0" has_line "$(case_lines "$name")" 'status: ring 0'
  check "$name: line $line went $off, $on, $off_again" test "$(levels "$line" "$name")" = "$off $on $off_again"
  check "$name: line $line stayed $on for the bell's second" about_a_second "$(held "$line" "$on" "$name")"
done
check "label: the line was made an output" has_text "$(reports label)" 'line 0 direction out'

echo "[faults]"
text=$(case_lines past-end)
check "a line past the chip's end: code 2, named" has_text "$text" 'линии от 0 до 3, линии 4 нет'
check "a line past the chip's end: the start-up error" has_text "$text" 'драйвер ERROR,  код = 2'
check "a missing chip: code 2, named" has_text "$(case_lines no-chip)" 'нет /dev/gpiochip7'
check "a missing chip: the start-up error" has_text "$(case_lines no-chip)" 'драйвер ERROR,  код = 2'
check "a negative offset: bad usage" has_line "$(case_lines negative)" 'status: ring 2'
check "a user without access: code 5" has_text "$(case_lines refused)" 'драйвер ERROR,  код = 5'
check "a second program on a ringing line: code 170" has_text "$(case_lines busy)" 'драйвер ERROR,  код = 170'
check "a second program on a ringing line: the first still rings and ends" \
  has_line "$(case_lines busy-first)" 'status: first 0'
check "a second program on a ringing line: line 0 went 0, 1, 0 once" test "$(levels 0 busy)" = "0 1 0"
for name in past-end no-chip negative refused; do
  check "$name: nothing sent to the adapter" no_set "$name"
done
text=$(case_lines unplugged)
check "an adapter pulled out during a ring: exit 1" has_line "$text" 'status: unplugged 1'
# Told by the ring's poll or by the lowering write, whichever comes first.
check "an adapter pulled out during a ring: told once" \
  test "$(grep -cE 'реле gpio mcp2221_gpio:0 \(gpiochip[0-9]+\) не отвечает: ' <<<"$text")" -eq 1

if grep -qx -- '--- reset ---' <<<"$gpio_text"; then
  echo "[the window program on an active-low line, its adapter reset between bells]"
  text=$(case_lines reset)
  record_=$(reports reset)
  journal=$(record "$gpio_text" /home/bell/gpio-journal.log)
  reset=$(first_after "$record_" ' reset$')
  back=$(sed -n 's/^chip back: //p' <<<"$text")
  # Line 0's first level after the reset, and when it was set.
  first=$(awk -v from="${reset:-0}" '$1 >= from && $2 == "line" && $3 == 0 && $4 == "value" { print $1, $5; exit }' \
    <<<"$record_")
  read -r off level <<<"$first"
  lost=$(awk '/ не отвечает: / { print $2; exit }' <<<"$journal")
  lost_early=$(mono "$text" "$lost" 2)
  lost_late=$(mono "$text" "$lost" 3)
  away=$(sed -n 's/.* снова отвечает, не было \([0-9]*\),\([0-9]\) с$/\1.\2/p' <<<"$journal")
  echo "     reset at ${reset:-?} s; the loss journalled at ${lost_early:-?} to ${lost_late:-?} s;" \
    "the chip back at ${back:-?} s; line 0 set to ${level:-?} at ${off:-?} s; journalled away ${away:-?} s"
  check "the loss was journalled within 1 s of the reset" between "$lost_late" "$reset" "$(plus "$reset" 1)"
  check "line 0 was first set to 1 (off) after the reset" test "${level:-}" = 1
  # The uptime's 10 ms steps and the shell's look at the node: the program may
  # take the chip a moment before the shell sees it.
  check "... within 1 s of the chip's return" between "$off" "$(plus "$back" -0.1)" "$(plus "$back" 1)"
  check "line 0 was never set to 0 (on) after the reset" \
    test -z "$(awk -v from="${reset:-0}" '$1 >= from && / line 0 value 0$/' <<<"$record_")"
  # Told in tenths of a second, at the request that brought the line back.
  check "the journal counts the time away from the loss" \
    between "$away" "$(plus "$(plus "$off" "-$lost_late")" -0.2)" "$(plus "$(plus "$off" "-$lost_early")" 0.2)"
  check "the loss and the return journalled once each" \
    test "$(grep -c ' не отвечает: ' <<<"$journal")/$(grep -c ' снова отвечает' <<<"$journal")" = 1/1
  check "the window program ended with status 0" has_line "$text" 'status: tilora 0'
fi

echo "[GPIO set reports of the rings, as the emulator received them]"
for name in label path chip-low reset; do
  reports "$name" | grep -E ' (GPIO_SET|reset|created)' | sed "s/^/$name: /"
done

passed
