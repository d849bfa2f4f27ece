#!/bin/busybox sh
# The GPIO machine's init (PID 1, busybox sh): a USB GPIO adapter made through
# uhid (uhid_mcp2221), bound by the kernel's own driver to a 4-line gpiochip,
# and the companion against its lines by label, path and gpiochipN, and against
# the faults; then powers off. gpio.sh reads the console and checks it; nothing
# is judged here.
#
# Console markers: "=== <name> ===" opens a section, "--- <case> ---" a case,
# "status: <verb> N" gives a command's exit status. The emulator's record
# (/mcp.log, printed at the end) has "@@ <case>" before each case's reports.

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo; echo "=== machine up after $(cut -d' ' -f1 /proc/uptime) s ==="

for module in $(cat /lib/modules/order); do
  insmod "/lib/modules/$module.ko" || echo "insmod $module failed"
done

mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'bell:x:1000:1000:bell:/:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nbell:x:1000:\n' >/etc/group

run() {
  tilora-lpt "$@"
  echo "status: $1 $?"
}
# A case on the console and in the emulator's record alike.
case_() {
  echo "--- $1 ---"
  echo "@@ $1" >>/mcp.log
}
# Waits up to $2 tenths of a second for a node.
await() {
  for _ in $(seq "$2"); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "no $1"
}
# Waits up to 5 s for a line of the emulator's record after the last case mark.
await_record() {
  for _ in $(seq 50); do
    awk '/^@@ / { found = 0 } $0 ~ pattern { found = 1 } END { exit !found }' pattern="$1" /mcp.log && return 0
    sleep 0.1
  done
  echo "no record $1"
}

# The driver's probe waits on timeouts (its replies are not taken while it
# probes) before the chip appears: one adapter serves every case below.
: >/mcp.log
uhid_mcp2221 >>/mcp.log 2>&1 &
adapter=$!
echo "@@ plug" >>/mcp.log
await /dev/gpiochip0 900
echo "=== gpiochip0 ==="
echo "after $(cut -d' ' -f1 /proc/uptime) s"
# The kernel's own list of its chips (with no line requested, it asks the adapter nothing).
mount -t debugfs debugfs /sys/kernel/debug
grep '^gpiochip' /sys/kernel/debug/gpio

echo "=== probe ==="
case_ probe
run probe
case_ probe-relay
run probe --relay gpio:mcp2221_gpio:0
case_ probe-refused
su -s /bin/sh -c "tilora-lpt probe" bell
echo "status: probe-refused $?"

echo "=== rings ==="
case_ label
run ring --relay gpio:mcp2221_gpio:0 --seconds 1
case_ path
run ring --relay gpio:/dev/gpiochip0:1 --seconds 1
case_ chip-low
run ring --relay gpio:gpiochip0:2:low --seconds 1

echo "=== faults ==="
case_ past-end
run ring --relay gpio:mcp2221_gpio:4 --seconds 1
case_ no-chip
run ring --relay gpio:gpiochip7:0 --seconds 1
case_ negative
run ring --relay gpio:mcp2221_gpio:-1 --seconds 1
case_ refused
su -s /bin/sh -c "tilora-lpt ring --relay gpio:mcp2221_gpio:0 --seconds 1" bell
echo "status: refused $?"
# A second program on the line the first is ringing.
case_ busy
tilora-lpt ring --relay gpio:mcp2221_gpio:0 --seconds 2 >/first.out 2>&1 &
first=$!
await_record 'line 0 value 1'
run ring --relay gpio:mcp2221_gpio:0 --seconds 1
wait $first
status=$?
echo "--- busy-first ---"
cat /first.out
echo "status: first $status"
# The adapter pulled out while the bell rings (its emulator ends).
case_ unplugged
tilora-lpt ring --relay gpio:mcp2221_gpio:0 --seconds 2 &
ringer=$!
await_record 'line 0 value 1'
kill $adapter
wait $ringer
echo "status: unplugged $?"

echo "=== emulator ==="
cat /mcp.log
echo "=== done after $(cut -d' ' -f1 /proc/uptime) s ==="
poweroff -f
