#!/bin/busybox sh
# The relay machine's init (PID 1, busybox sh): the companion against a
# parallel port at a PCIe card's address (0xd010), a HID relay board made
# through uhid, and a relay on the DTR line of a 16550 in loopback; then powers
# off. relays.sh reads the console and checks it; nothing is judged here.
#
# Markers: "=== <name> ===" opens a section, "status: <verb> N" gives a
# command's exit status, "--- <file> ---" opens a printed record, "port: <when>
# <value>" is the data register at 0xd010 read through /dev/port.

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo; echo "=== machine up after $(cut -d' ' -f1 /proc/uptime) s ==="

for module in $(cat /lib/modules/order); do
  case $module in
    parport_pc) insmod "/lib/modules/$module.ko" io=0xd010 irq=none ;;
    *) insmod "/lib/modules/$module.ko" ;;
  esac || echo "insmod $module failed"
done

run() {
  tilora-lpt "$@"
  echo "status: $1 $?"
}
show() {
  echo "--- $1 ---"
  cat "$1"
}
# The data register at 0xd010, read by the machine itself, not by the companion.
port() { echo "port: $1 $(dd if=/dev/port bs=1 skip=$((0xd010)) count=1 2>/dev/null | od -An -tu1 | tr -d ' ')"; }
# Waits up to 5 s for a device node.
await() {
  for _ in $(seq 50); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "no $1"
}

mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'bell:x:1000:1000:bell:/:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nlp:x:7:bell\ndialout:x:20:\nbell:x:1000:\n' >/etc/group

echo "=== pcie parport ==="
echo "parport0 base-addr: $(cat /proc/sys/dev/parport/parport0/base-addr)"
run probe
port before
(sleep 1; port during) &
reader=$!
run ring --seconds 2 --verbose
wait $reader
port after
# A card's line left high: off finds the card by its base address, without probing.
printf '\377' | dd of=/dev/port bs=1 seek=$((0xd010)) count=1 conv=notrunc 2>/dev/null
port "before off"
run off
port "after off"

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
sleep 1
kill "$(pidof uhid_relay | tr ' ' '\n' | sort -n | head -n 1)"
wait $ringer
echo "status: unplugged $?"
show /hid.log
show /other.log

# The companion's ring: the board goes 1 s into a 4 s ring and is back a second
# later; the ring's own poll finds it, and it rings for the rest.
echo "=== hid replug in a ring ==="
uhid_relay "www.dcttech.com USBRelay2" QWERT >/ring1.log 2>&1 &
board=$!
await /dev/hidraw0
tilora-lpt ring --relay hid::2 --seconds 4 &
ringer=$!
sleep 1
kill "$board"
sleep 1
uhid_relay "www.dcttech.com USBRelay2" QWERT >/ring2.log 2>&1 &
board=$!
wait $ringer
echo "status: replugged ring $?"
kill "$board"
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
  # "clock: <uptime before> <uptime after> <time>": the clock was set to <time>
  # between the two uptimes, read by the shell itself (a program started to
  # read them would add a tenth of a second here).
  set_clock() {
    read -r before _ </proc/uptime
    date -s "2026-12-14 $1" >/dev/null
    read -r after _ </proc/uptime
    echo "clock: $before $after $1"
  }
  # await_lines FILE PATTERN COUNT: up to 40 s for COUNT lines matching PATTERN.
  await_lines() {
    for _ in $(seq 400); do
      found=$(grep -c "$2" "$1" 2>/dev/null)
      [ "${found:-0}" -ge "$3" ] && return 0
      sleep 0.1
    done
    echo "no $3 x \"$2\" in $1"
  }
  board() { uhid_relay "www.dcttech.com USBRelay2" "$1" >"/$2.log" 2>&1 & }
  journal=/home/bell/journal.log
  mkdir -p -m 700 /home/bell/runtime
  board QWERT a1
  a1=$!
  await /dev/hidraw0
  set_clock 07:59:00
  (cd /home/bell && exec env QT_QPA_PLATFORM=offscreen HOME=/home/bell XDG_RUNTIME_DIR=/home/bell/runtime \
    tilora --relay hid::2 --journal $journal --port-log /home/bell/port.log 2>/home/bell/tilora.err) &
  window=$!
  # Start-up's probe and switch-off, then the bell-off timer's first firing
  # ten seconds after the window was made (the 50th line of the port log).
  await_lines /home/bell/port.log 'write\|read' 50
  echo "start-up took until $(date +%T)"

  set_clock 07:59:50
  kill "$a1"
  await_lines $journal 'не отвечает' 1
  board ZXCVB z
  await /dev/hidraw0
  sleep 0.5
  board QWERT a2
  a2=$!
  await_lines $journal 'снова отвечает' 1
  await_lines /a2.log 'set 00 FD 02' 2

  set_clock 08:00:55
  await_lines /a2.log 'set 00 FF 02' 2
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
  kill -TERM "$window"
  wait "$window"
  echo "status: tilora $?"
  echo "--- summary ---"
  run journal $journal
  show $journal
  show /a1.log
  show /a2.log
  show /a3.log
  show /z.log
  show /home/bell/tilora.err
  kill $(pidof uhid_relay) 2>/dev/null
fi

echo "=== dtr relay ==="
modem_lines /dev/ttyS1 4 >/dsr.log 2>&1 &
watcher=$!
sleep 0.5
run probe --relay dtr:/dev/ttyS1
run ring --relay dtr:/dev/ttyS1 --seconds 1
wait $watcher
show /dsr.log

echo "=== done after $(cut -d' ' -f1 /proc/uptime) s ==="
poweroff -f
