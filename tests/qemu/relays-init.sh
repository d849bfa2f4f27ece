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
