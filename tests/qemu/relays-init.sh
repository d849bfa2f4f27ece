#!/bin/busybox sh
# The relay machine's init (PID 1, busybox sh): the companion against a
# parallel port at a PCIe card's address (0xd010), a relay on the DTR line of a
# 16550 in loopback, a USB GPIO adapter (gpio-init.sh), and HID relay boards
# made through uhid; then powers off. relays.sh and gpio.sh read the console and
# check it; nothing is judged here.
#
# The GPIO adapter goes on the bus first, as its driver takes long to bind, and
# the port and DTR cases run meanwhile (they touch no HID device); it is gone
# again before the first relay board comes, so the boards find the hidraw nodes
# they would find alone.
#
# Markers, besides machine-lib.sh's: "port: <when> <value>" is the data
# register at 0xd010 read through /dev/port.

# shellcheck source=machine-lib.sh
. /lib/machine.sh
module_options() { [ "$1" = parport_pc ] && echo io=0xd010 irq=none; }
load_modules

# The data register at 0xd010, read by the machine itself, not by the companion.
port_value() { dd if=/dev/port bs=1 skip=$((0xd010)) count=1 2>/dev/null | od -An -tu1 | tr -d ' '; }
port() { echo "port: $1 $(port_value)"; }

# Sets the wall clock to time of day TIME on 2026-12-14, and prints "clock:
# <uptime before> <uptime after> <time>": the clock was set to <time> between
# the two uptimes, read by the shell itself (a program started to read them
# would add a tenth of a second here). The records' monotonic stamps meet the
# journal's wall-clock times through it.
set_clock() {
  read -r before _ </proc/uptime
  date -s "2026-12-14 $1" >/dev/null
  read -r after _ </proc/uptime
  echo "clock: $before $after $1"
}

mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'bell:x:1000:1000:bell:/:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nlp:x:7:bell\ndialout:x:20:\nbell:x:1000:\n' >/etc/group

gpio=false
if [ -f /lib/modules/hid-mcp2221.ko ]; then
  gpio=true
  # shellcheck source=gpio-init.sh
  . /gpio-init.sh
  gpio_plug
else
  echo "=== no gpio adapter: the kernel has no hid-mcp2221 ==="
fi

echo "=== pcie parport ==="
echo "parport0 base-addr: $(cat /proc/sys/dev/parport/parport0/base-addr)"
run probe
port before
tilora-lpt ring --seconds 2 --verbose &
ringer=$!
# The register read through the ring (at most 10 s): "port: during 255" once
# the line is up, then how long it was seen up, first to last read of 255.
first_up=
for _ in $(seq 200); do
  kill -0 $ringer 2>/dev/null || break
  if [ "$(port_value)" = 255 ]; then
    read -r at _ </proc/uptime
    [ -n "$first_up" ] || { first_up=$at; port during; }
    last_up=$at
  fi
  sleep 0.05
done
[ -n "$first_up" ] && echo "port: up for $(awk -v a="$first_up" -v b="$last_up" 'BEGIN { printf "%d", (b - a) * 1000 }') ms"
wait $ringer
echo "status: ring $?"
port after
# A card's line left high: off finds the card by its base address, without probing.
printf '\377' | dd of=/dev/port bs=1 seek=$((0xd010)) count=1 conv=notrunc 2>/dev/null
port "before off"
run off
port "after off"

echo "=== dtr relay ==="
modem_lines /dev/ttyS1 4 >/dsr.log 2>&1 &
watcher=$!
await_lines /dsr.log ' loop$' 1 50 $watcher
run probe --relay dtr:/dev/ttyS1
run ring --relay dtr:/dev/ttyS1 --seconds 1
wait $watcher
show /dsr.log

if $gpio; then
  gpio_cases
fi

echo "=== hid relay ==="
uhid_relay "www.dcttech.com USBRelay2" QWERT >/hid.log 2>&1 &
await /dev/hidraw0
uhid_relay "Van Ooijen Technische Informatica Other" ABCDE >/other.log 2>&1 &
await /dev/hidraw1
run probe --relay hid
echo "--- ring ---"
run ring --relay hid::2 --seconds 1 --port '$378'
echo "--- wrong product ---"
run ring --relay hid:/dev/hidraw1 --seconds 1
echo "--- no such channel ---"
run ring --relay hid:/dev/hidraw0:3 --seconds 1
echo "--- refused ---"
su -s /bin/sh -c "tilora-lpt probe --relay hid:/dev/hidraw0" bell
echo "status: refused $?"
echo "--- off ---"
run off --relay hid::2
# The board unplugged while the bell rings: the lowering write fails, told once.
echo "--- unplugged ---"
tilora-lpt ring --relay hid::2 --seconds 2 &
ringer=$!
# Once the board has switched its channel on for this ring (the ring before
# switched it on once, and off).
await_lines /hid.log 'set 00 FF 02' 2
kill "$(pidof uhid_relay | tr ' ' '\n' | sort -n | head -n 1)"
wait $ringer
echo "status: unplugged $?"
show /hid.log
show /other.log

# Two more nodes of the relay boards' id below the relay board, neither a relay
# (the other product stays on hidraw1): --relay hid takes the board on the third.
echo "=== hid second node ==="
await_gone /dev/hidraw0
uhid_relay "Van Ooijen Technische Informatica Other" FIRST >/first.log 2>&1 &
first=$!
await /dev/hidraw0
uhid_relay "www.dcttech.com USBRelay2" QWERT >/third.log 2>&1 &
third=$!
await /dev/hidraw2
run ring --relay hid::2 --seconds 1
kill "$first" "$third"
await_gone /dev/hidraw0
await_gone /dev/hidraw2
show /first.log
show /third.log

# The companion's ring: the board goes once the 4 s ring has switched it on and
# is back once the ring has told the loss; the ring's own poll finds it, and it
# rings for the rest.
echo "=== hid replug in a ring ==="
uhid_relay "www.dcttech.com USBRelay2" QWERT >/ring1.log 2>&1 &
board=$!
await /dev/hidraw0
tilora-lpt ring --relay hid::2 --seconds 4 2>/replug.err &
ringer=$!
await_lines /ring1.log 'set 00 FF 02' 1
kill "$board"
# Back once the ring has told the loss (its looks come a second apart).
await_lines /replug.err 'не отвечает' 1 20 $ringer
uhid_relay "www.dcttech.com USBRelay2" QWERT >/ring2.log 2>&1 &
board=$!
wait $ringer
echo "status: replugged ring $?"
kill "$board"
show /replug.err
show /ring1.log
show /ring2.log

# The window program on a HID board that goes away and comes back, its clock
# set by date -s; the "clock:" lines tie the emulators' monotonic
# stamps to the wall clock. Its timetable (relays.sh) rings 08:00:00 and
# 08:01:00 (row 1), 08:02:00 and 08:02:12 (row 2).
#   before a bell: the board goes at 07:59:50; another USBRelay2 (ZXCVB) takes
#     the first free node, then the board comes back on the next one;
#   during a bell: the board goes 2 s into the 08:01:00 pulse and comes back;
#   gone for good after that pulse: row 2's bells are not rung.
if [ -x /bin/tilora ]; then
  echo "=== window replug ==="
  # board SERIAL LOG [STALLS]
  board() { uhid_relay "www.dcttech.com USBRelay2" "$1" ${3:+"$3"} >"/$2.log" 2>&1 & }
  # start_window HOME: the program on the board, in HOME with its timetable;
  # its journal, port log and standard error there too.
  start_window() {
    mkdir -p -m 700 "$1/runtime"
    (cd "$1" && exec env QT_QPA_PLATFORM=offscreen HOME="$1" XDG_RUNTIME_DIR="$1/runtime" \
      tilora --relay hid::2 --journal "$1/journal.log" --port-log "$1/port.log" 2>"$1/tilora.err") &
    window=$!
    # Start-up's probe and switch-off, then the bell-off timer's first firing
    # ten seconds after the window was made (the 50th line of the port log).
    await_lines "$1/port.log" 'write\|read' 50
    echo "start-up took until $(date +%T)"
  }
  # end_window HOME: SIGTERM, then its journal and tilora-lpt's summary of it.
  end_window() {
    kill -TERM "$window"
    wait "$window"
    echo "status: tilora $?"
    echo "--- summary ---"
    run journal "$1/journal.log"
    show "$1/journal.log"
    show "$1/tilora.err"
  }
  journal=/home/bell/journal.log
  board QWERT a1
  a1=$!
  await /dev/hidraw0
  set_clock 07:59:00
  start_window /home/bell

  set_clock 07:59:50
  kill "$a1"
  await_lines $journal 'не отвечает' 1
  board ZXCVB z
  await /dev/hidraw0
  # The board comes back once a look for it has asked the other one.
  await_lines /z.log ' get$' 1
  board QWERT a2
  a2=$!
  await_lines $journal 'снова отвечает' 1
  await_lines /a2.log 'set 00 FD 02' 2

  set_clock 08:00:55
  await_lines /a2.log 'set 00 FF 02' 2
  # The fault goes two seconds into the pulse (relays.sh counts the looks from there).
  sleep 2
  kill "$a2"
  await_lines $journal 'не отвечает' 2
  board QWERT a3
  a3=$!
  await_lines /a3.log 'set 00 FD 02' 2

  kill "$a3"
  await_lines $journal 'не отвечает' 3
  set_clock 08:01:58
  await_lines $journal 'звонок не подан' 2
  end_window /home/bell
  show /a1.log
  show /a2.log
  show /a3.log
  show /z.log
  kill $(pidof uhid_relay) 2>/dev/null
  await_gone /dev/hidraw0

  # The window program, in a run of its own, on a board that stops answering
  # (its firmware hangs) for 3 s, 7 s and 55 s, each from a second before a
  # bell: the kernel gives up on each request after 5 s, the program's calls
  # after 1 s. Its timetable (relays.sh) rings 09:00:00 and 09:00:15 (the 3 s
  # stall), 09:01:00 and 09:01:15 (7 s), 09:02:00, 09:02:15 and 09:02:30, all
  # three inside the 55 s stall, and 09:03:00 after it.
  echo "=== window stall ==="
  board QWERT stall 3,7,55
  stalling=$!
  await /dev/hidraw0
  set_clock 08:58:00
  start_window /home/stall
  # Waits until the clock reads TIME, at most 90 s.
  until_clock() {
    until=$(date -d "2026-12-14 $1" +%s)
    for _ in $(seq 900); do [ "$(date +%s)" -ge "$until" ] && return 0; sleep 0.1; done
    echo "the clock never reached $1"
  }
  # The clock a second before a bell, and the board's next stall begins.
  stall_before() {
    set_clock "$1"
    kill -USR1 $stalling
  }
  stall_before 08:59:59
  until_clock 09:00:27
  stall_before 09:00:59
  until_clock 09:01:27
  stall_before 09:01:59
  until_clock 09:03:12
  end_window /home/stall
  show /stall.log
  kill $stalling
fi

finish
