#!/usr/bin/env bash
# The relay backends, a PCIe card's parallel port and the GPIO relay on a real
# Linux kernel: a QEMU machine of Debian's kernel and busybox with a parallel
# port at 0xd010, a second 16550 (0x2f8, ttyS1), uhid and the kernel's driver
# for the MCP2221 USB GPIO adapter boots, runs relays-init.sh (and
# gpio-init.sh), powers off, and leaves its console for two checks: this script
# checks the relay cases, gpio.sh the GPIO ones. One boot serves both, so the
# kernel is loaded and the machine brought up once:
#   - the parport at 0xd010 answers as $378 (probe names it), and a ring drives
#     the data register at 0xd010 to 255 for a second and more and back to 0,
#     read through /dev/port, and off lowers it from 255 (the card found by its
#     base address);
#   - an emulated HID relay board: probe lists it, a ring switches its channel
#     on and off (the emulator's record), a board of another name and a channel
#     it lacks are refused with code 2 and nothing switched, a user without
#     access gets code 5, tilora-lpt off works on it, and a board unplugged
#     during a ring makes the write fail, told once;
#   - with two nodes of the boards' USB id before it that are no relays,
#     --relay hid takes the board on the third and asks the others nothing;
#   - a board that goes away in the middle of a ring and comes back rings for
#     the rest of it;
#   - the window program (TILORA, when given) on a board that goes away before
#     a bell, during a bell, and for good: the board's own record shows the
#     bells on the node it came back on, within a second of their time, the
#     rest of a pulse and its end on time, and the journal and tilora-lpt
#     journal list the bells it missed as not rung;
#   - the window program (a run of its own) on a board that stops answering
#     for 3 s, 7 s and 55 s from a second before a bell: every bell due has
#     one line in the journal (rung, not rung with the cause, or not rung and
#     then rung late), which the board's own record bears out (switched on
#     within a second, at the lateness told, or never; off and journalled as
#     ended at the pulse's end), the bells due meanwhile are told within
#     their raise's bound (the window goes on), and tilora-lpt journal counts
#     the same; a table of the bells is printed;
#   - a DTR relay on a 16550 in loopback: DSR follows the bell.
#
#   tests/qemu/relays.sh boot OUT TILORA_LPT UHID_RELAY MODEM_LINES UHID_MCP2221 [TILORA]
#   tests/qemu/relays.sh check OUT [TILORA]
#
# boot runs the machine and leaves its console in folder OUT (replaced whole,
# and removed first, so a failed boot leaves no console of an earlier one);
# check reads it. The first four programs must be linked statically; TILORA
# goes in with its shared libraries, and check wants it named when boot had it.
# Exit status: 0 passed, 1 failed, 77 skipped (a tool the machine needs is not
# installed). Environment: TILORA_QEMU_CACHE (see kernel.sh),
# TILORA_QEMU_TIMEOUT (600 s).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly here
# shellcheck source=machine.sh
source "$here/machine.sh"

usage() {
  echo "usage: $0 boot OUT TILORA_LPT UHID_RELAY MODEM_LINES UHID_MCP2221 [TILORA]" >&2
  echo "       $0 check OUT [TILORA]" >&2
  exit 2
}
(($# >= 2)) || usage
mode=$1 out=$2
shift 2

if [[ $mode == boot ]]; then
  (($# == 4 || $# == 5)) || usage
  window=${5:-}
  rm -rf "$out"
  # A skip is left in OUT for the checks, which skip with it.
  skip() {
    mkdir -p "$out" && echo "$*" >"$out/skipped"
    echo "SKIP: $*"
    exit "$skip_status"
  }
  machine_tools
  static_programs "${@:1:4}"
  [[ -z $window ]] || window_checks "$window"
  kernel=$(machine_kernel)
  new_image "$here/relays-init.sh" "$kernel"
  cp "$here/gpio-init.sh" "$image/gpio-init.sh"
  add_program "$image" "$1" tilora-lpt
  add_program "$image" "$2" uhid_relay
  add_program "$image" "$3" modem_lines
  add_program "$image" "$4" uhid_mcp2221
  if [[ -n $window ]]; then
    mkdir -p "$image/home/bell"
    window_into_image "$image" "$window"
    # Rows 1 and 2 of every sheet: 08:00:00 to 08:01:00 and 08:02:00 to 08:02:12.
    timetable "$image/home/bell/Vremena.dat" 28800-28860 28920-28932
    # The stalling board's run: 09:00:00 to 09:00:15, 09:01:00 to 09:01:15,
    # 09:02:00 to 09:02:15 and 09:02:30 to 09:03:00.
    mkdir -p "$image/home/stall"
    timetable "$image/home/stall/Vremena.dat" 32400-32415 32460-32475 32520-32535 32550-32580
  fi
  boot_machine "$scratch" "$kernel" "${TILORA_QEMU_TIMEOUT:-600}" -parallel none \
    -chardev null,id=lpt -device isa-parallel,chardev=lpt,iobase=0xd010 \
    -serial mon:stdio -serial null
  mkdir "$out.$$"
  cp "$console" "$out.$$/console.txt"
  rm -rf "$out"
  mv -T "$out.$$" "$out"
  exit 0
fi

[[ $mode == check && $# -le 1 ]] || usage
window=${1:-}
[[ ! -f $out/skipped ]] || skip "$(cat "$out/skipped")"
console=$out/console.txt
[[ -f $console ]] || fail "no console in $out: the machine's test (qemu.relays_machine) did not pass"

text=$(section "pcie parport")
echo "[pcie parport at 0xd010]"
check "probe shows it as \$378 with its device and address" \
  has_line "$text" '$378: /dev/parport0 (0xd010), есть, данные читаются обратно'
check "probe exits 0" has_line "$text" 'status: probe 0'
check "ring --verbose tells the mapping" has_line "$text" '$378: /dev/parport0 (0xd010)'
check "ring exits 0" has_line "$text" 'status: ring 0'
check "/dev/port reads 255 at 0xd010 during the ring" has_line "$text" 'port: during 255'
up=$(sed -n 's/^port: up for \([0-9]*\) ms$/\1/p' <<<"$text")
check "... and kept reading 255 for a second or more (${up:-?} ms of the 2 s ring)" test "${up:-0}" -ge 1000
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
  test "$(grep -c 'реле hid USBRelay2 /dev/hidraw0, канал 2 не отвечает: /dev/hidraw0: ' <<<"$unplugged")" -eq 1

text=$(section "hid second node")
echo "[hid relay on the third node of its id, the two before it no relays]"
check "--relay hid takes it: the ring exits 0" has_line "$text" 'status: ring 0'
third=$(record "$text" /third.log)
check "... and switches its channel 2 on and off" \
  test "$(grep -Eo ' set 00 F[DF] 02' <<<"$third" | tr -d '\n')" = ' set 00 FD 02 set 00 FF 02 set 00 FD 02'
check "the first node's device was asked nothing" \
  test "$(grep -cE ' (get|set)' <<<"$(record "$text" /first.log)")" -eq 0

# The time of the first line matching $3 that comes after the first line matching
# $2 at or after FROM ($4), in the record's order: a board found again is switched
# off and then on within the same millisecond, and that off is not the pulse's end.
next_after() {
  awk -v first="$2" -v then="$3" -v from="${4:-0}" \
    'seen && $0 ~ then { print $1; exit } !seen && $0 ~ first && $1 >= from { seen = 1 }' <<<"$1"
}
readonly on2=' set 00 FF 02 ' off2=' set 00 FD 02 '

text=$(section "hid replug in a ring")
ring1=$(record "$text" /ring1.log)
ring2=$(record "$text" /ring2.log)
echo "[hid board replugged during a ring]"
check "the ring exits 0" has_line "$text" 'status: replugged ring 0'
check "the loss and the return are told once each" \
  test "$(grep -c 'не отвечает' <<<"$text")" -eq 1 -a "$(grep -c 'снова отвечает' <<<"$text")" -eq 1
came=$(first_after "$ring2" ' created$')
back_on=$(first_after "$ring2" "$on2")
back_off=$(next_after "$ring2" "$on2" "$off2")
echo "     the board came back at ${came:-?} s, rang at ${back_on:-?} s, ended at ${back_off:-?} s"
# A look a second, and the look's own time in the emulated machine.
check "the board that came back rang within 1.5 s of its appearing" \
  between "$back_on" "${came:-0}" "$(awk -v c="${came:-0}" 'BEGIN { print c + 1.5 }')"
check "... and was switched off at the ring's end, 4 s after it began" \
  between "$back_off" "$(awk -v t="$(first_after "$ring1" "$on2")" 'BEGIN { print t + 3.7 }')" \
  "$(awk -v t="$(first_after "$ring1" "$on2")" 'BEGIN { print t + 4.5 }')"

if [[ -n $window ]]; then
  text=$(section "window replug")
  journal=$(record "$text" /home/bell/journal.log)
  a2=$(record "$text" /a2.log)
  a3=$(record "$text" /a3.log)
  echo "[window program: board gone before a bell]"
  bell=$(mono "$text" 08:00:00 2)
  latest=$(mono "$text" 08:00:00 3)
  rang=$(first_after "$a2" "$on2")
  echo "     08:00:00 is ${bell:-?} to ${latest:-?} s; the board that came back rang at ${rang:-?} s"
  check "the journal says it went and came back on another node (another board took its old one)" \
    grep -q 'реле hid USBRelay2 /dev/hidraw2, канал 2 снова отвечает, не было ' <<<"$journal"
  # The uptime has 10 ms steps.
  check "the 08:00:00 bell rang on it within a second of its time" \
    between "$rang" "$(plus "$bell" -0.01)" "$(plus "$latest" 1)"
  check "the other USBRelay2 on the old node was never switched" lacks_text "$(record "$text" /z.log)" ' set '
  echo "[window program: board gone during a bell]"
  bell=$(mono "$text" 08:01:00 2)
  latest=$(mono "$text" 08:01:00 3)
  rang=$(first_after "$a2" "$on2" "$(plus "$bell" -0.01)")
  came=$(first_after "$a3" ' created$')
  rest=$(first_after "$a3" "$on2")
  z=$(record "$text" /z.log)
  ended=$(next_after "$a3" "$on2" "$off2" "${rest:-0}")
  echo "     08:01:00 is ${bell:-?} to ${latest:-?} s, rang at ${rang:-?}; back at ${came:-?}, rang on at ${rest:-?}, off at ${ended:-?} s"
  check "the 08:01:00 bell rang on time" between "$rang" "$(plus "$bell" -0.01)" "$(plus "$latest" 1)"
  # The looks for the missing board, a second apart, pass over the other
  # USBRelay2 on hidraw0 once it has been asked who it is.
  check "the other USBRelay2 was asked once in all, though the board was looked for every second" \
    test "$(grep -c ' get$' <<<"$z")" -eq 1
  check "the board back during the pulse was found by a look within 1.5 s of its appearing, and rang then" \
    between "$rest" "$came" "$(plus "${came:-0}" 1.5)"
  check "... and went off at the pulse's end, ten seconds after it began" \
    between "$ended" "$(plus "$rang" 9.7)" "$(plus "$rang" 10.5)"
  check "... and nothing after that" test "$(grep -c ' set ' <<<"$(awk -v e="${ended:-0}" '$1 > e' <<<"$a3")")" -eq 0
  echo "[window program: board gone for good]"
  check "the journal lists row 2's bells as not rung, with the reason" \
    test "$(grep -c 'звонок не подан: Понедельник, урок 2, .* — реле hid USBRelay2 /dev/hidraw2, канал 2 не отвечает' <<<"$journal")" -eq 2
  check "the journal has no bell of row 2 as rung" lacks_text "$journal" 'звонок: Понедельник, урок 2'
  summary=$(record "$text" summary)
  check "tilora-lpt journal: 2 rung, 2 not rung" has_line "$summary" 'Звонков подано: 2'
  check "... not rung: 2" has_line "$summary" 'Не подано: 2'
  check "the program ended with status 0" has_line "$text" 'status: tilora 0'

  text=$(section "window stall")
  journal=$(record "$text" /home/stall/journal.log)
  board=$(record "$text" /stall.log)
  echo "[window program: a board that stops answering for 3 s, 7 s and 55 s]"
  # How long each stall lasted by the board's own record, "3 5.003 7 7.001 ...".
  stalls=$(awk '$2 == "stall" { s = $3; at = $1 } $2 == "answers" && s { printf "%s %.3f ", s, $1 - at; s = "" }' <<<"$board")
  check "the board stalled 3 s, 7 s and 55 s, answering again after each (${stalls:-none})" \
    awk -v s="$stalls" 'BEGIN { n = split(s, f, " "); if (n != 6) exit 1
      for (i = 1; i < n; i += 2) if (f[i + 1] < f[i] || f[i + 1] > f[i] + 0.5) exit 1 }'
  # Seconds of day of a stamp or time of day: "09:00:01.012" -> 32401.012.
  day_seconds() { awk -v t="$1" 'BEGIN { split(t, a, ":"); printf "%.3f", a[1] * 3600 + a[2] * 60 + a[3] }'; }
  # What the board's channel 2 did from FROM to TO (monotonic seconds), by the
  # masks it reported: "<first on> <last off> <seconds on>", empty fields "-".
  channel() {
    awk -v from="$2" -v to="$3" '$1 >= from && $1 < to && $2 == "mask" {
        up = int($3 / 2) % 2
        if (up && !on) { on = 1; since = $1; if (first == "") first = $1 }
        if (!up && on) { on = 0; last = $1; total += $1 - since }
      }
      END { if (on) total += to - since
        printf "%s %s %.2f", first == "" ? "-" : first, last == "" ? "-" : last, total }' <<<"$1"
  }
  # Monotonic seconds TIME from the bell's second b0: "+2.02", or "-" for "-".
  since() {
    if [[ $1 == - ]]; then echo -; else awk -v t="$1" -v b="$b0" 'BEGIN { printf "%+.2f", t - b }'; fi
  }
  table=() rung=0 unrung=0
  # stall, bell, whether the bell fell inside the stall (its line is told meanwhile)
  for case in "3 09:00:00 in" "3 09:00:15 after" "7 09:01:00 in" "7 09:01:15 after" \
    "55 09:02:00 in" "55 09:02:15 in" "55 09:02:30 in" "55 09:03:00 after"; do
    read -r stall bell when <<<"$case"
    # A bell of another day than its line's is dated: "(2026-12-14 09:02:15)".
    lines=$(grep -E "[( ]$bell\)" <<<"$journal" |
      grep -E '^[0-9-]+ [0-9:.]+ (звонок( не подан| подан с опозданием на [0-9,]+ с)?|пропущен звонок): ' || true)
    # The bell's lines in order: rung, not (rung), late, missed.
    kinds=$(awk 'NF { print $3 == "звонок:" ? "rung" : $3 == "пропущен" ? "missed" : $4 == "не" ? "not" : "late" }' \
      <<<"$lines" | tr '\n' ' ')
    b0=$(mono "$text" "$bell" 2)
    b1=$(mono "$text" "$bell" 3)
    read -r on off seconds <<<"$(channel "$board" "$(plus "$b0" -0.01)" "$(plus "$b0" 14)")"
    # Each "on" the board answered from the bell to the next one, from the bell's second.
    ons=$(awk -v from="$(plus "$b0" -0.01)" -v to="$(plus "$b0" 14)" -v b="$b0" \
      '$1 >= from && $1 < to && $2 == "set" && $4 == "FF" && $5 == "02" { printf "%s%+.2f", n++ ? ", " : "", $1 - b }' \
      <<<"$board")
    got="on at $ons s, off at $(since "$off") s (on $seconds s)"
    [[ $on != - ]] || got="nothing switched on"
    first=$(head -n 1 <<<"$lines")
    told=$(awk -v b="$(day_seconds "$bell")" '{ split($2, a, ":"); printf "%+.2f", a[1] * 3600 + a[2] * 60 + a[3] - b }' <<<"$first")
    case $kinds in
      "rung ")
        said="rung (told at $told s)"
        rung=$((rung + 1))
        check "$bell ($stall s stall, $when): one line, rung, and the board went on within a second of it" \
          between "$on" "$(plus "$b0" -0.01)" "$(plus "$b1" 1)"
        ;;
      "not late ")
        late=$(sed -n 's/.* звонок подан с опозданием на \([0-9,]*\) с: .*/\1/p' <<<"$lines" | tr , .)
        said="not rung (told at $told s), then rung late by ${late/./,} s"
        rung=$((rung + 1))
        check "$bell ($stall s stall, $when): one line of not rung, then one of rung late, and the board went on in the pulse" \
          between "$on" "$b0" "$(plus "$b0" 10)"
        # A request the board answered when it came back may have put it on
        # before the program found it again.
        check "... rung late by ${late} s: the board was switched on then (at $ons s), not before the bell's second" \
          awk -v late="$late" -v ons="$ons" 'BEGIN { n = split(ons, t, ", ")
            for (i = 1; i <= n; ++i) if (t[i] - late >= -0.2 && t[i] - late <= 0.2) exit 0; exit 1 }'
        ;;
      "not ")
        said="not rung (told at $told s): ${first#* — }"
        unrung=$((unrung + 1))
        check "$bell ($stall s stall, $when): one line, not rung with the board's cause, and the board never went on" \
          test "$on" = - -a "${first#* — }" != "$first"
        ;;
      *)
        said="${kinds:-no line}"
        check "$bell ($stall s stall, $when): exactly one line in the journal (rung, not rung, or not rung then late), not \"${kinds:-none}\"" false
        ;;
    esac
    if [[ $on != - ]]; then
      check "... and the board went off at the pulse's end, 10 s after its raise was answered" \
        between "$off" "$(plus "$b0" 9.5)" "$(plus "$b1" 11.5)"
      # The journal's end of the pulse: when the line went low, or its stamp.
      ended=$(awk -v first="$first" 'seen && / звонок окончен/ { print; exit } $0 == first { seen = 1 }' <<<"$journal")
      ended_at=$(sed -n 's/.* звонок окончен в \([0-9:]*\).*/\1/p' <<<"$ended")
      ended_at=${ended_at:-$(cut -d' ' -f2 <<<"$ended")}
      check "... and the journal ends it then too (\"${ended#* }\")" \
        between "$(day_seconds "${ended_at:-0}")" "$(plus "$(day_seconds "$bell")" 9.5)" "$(plus "$(day_seconds "$bell")" 12)"
      said+="; ${ended#* }"
    fi
    # The bell logic goes on while the board's calls hang: the bell's line
    # comes within its raise's bound, not when the board answers again.
    if [[ $when == in && -n $told ]]; then
      check "... told within 2.5 s of its second, while the board still hung" \
        awk -v t="$told" 'BEGIN { exit !(t >= 0 && t < 2.5) }'
    fi
    table+=("$(printf '%5s  %s  %-44s  %s' "$stall s" "$bell" "$got" "$said")")
  done
  echo "     the stall table (times from the bell's second; the board's record against the journal):"
  printf '     %5s  %-8s  %-44s  %s\n' stall bell "what the board got" "what the journal said"
  printf '     %s\n' "${table[@]}"
  check "no request the board answered during a stall" \
    awk '$2 == "stall" { s = 1 } $2 == "answers" { s = 0 } s && ($2 == "set" || $2 == "get") { exit 1 }' <<<"$board"
  summary=$(record "$text" summary)
  check "tilora-lpt journal agrees: $rung rung" has_line "$summary" "Звонков подано: $rung"
  check "... $unrung not rung" has_line "$summary" "Не подано: $unrung"
  check "the program ended with status 0" has_line "$text" 'status: tilora 0'
fi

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

passed
