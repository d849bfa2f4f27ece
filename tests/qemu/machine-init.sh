#!/bin/busybox sh
# The QEMU machine's init (PID 1, busybox sh). Runs the companion against the
# emulated parallel port at 0x378 on both Linux port paths as root, then as an
# ordinary user in group lp, and powers off. run.sh reads the console and checks
# it; every result is printed, nothing is judged here.
#
# Markers run.sh looks for: "=== <name> ===" opens a section, "status: <verb> N"
# gives a command's exit status, "--- <file> ---" opens a printed port log.

/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo; echo "=== machine up after $(cut -d' ' -f1 /proc/uptime) s ==="

# Runs the companion with the given arguments, then prints its exit status.
run() {
  tilora-lpt "$@"
  echo "status: $1 $?"
}

show_log() {
  echo "--- $1 ---"
  cat "$1"
}

# Probe, a one-second bell on $378 and a second probe: the second probe's first
# access to $378 reads the data register, which the bell must have left at 0.
scenario() {
  run probe
  run ring --port '$378' --seconds 1 --port-log "$1.ring" --verbose
  show_log "$1.ring"
  run probe --port-log "$1.after"
  show_log "$1.after"
}

for module in $(cat /lib/modules/order); do
  insmod "/lib/modules/$module.ko" || echo "insmod $module failed"
done

echo "=== driver path ==="
echo "modules: $(cut -d' ' -f1 /proc/modules | sort | tr '\n' ' ')"
for port in /proc/sys/dev/parport/parport*; do
  echo "$(basename "$port") base-addr: $(cat "$port/base-addr")"
done
ls -l /dev/parport*
scenario /driver

echo "=== direct path ==="
# parport_pc stays loaded and keeps 0x378 reserved in /proc/ioports; that
# reservation does not stop ioperm, inb or outb, so only ppdev goes.
rmmod ppdev || echo "rmmod ppdev failed"
echo "modules: $(cut -d' ' -f1 /proc/modules | sort | tr '\n' ' ')"
ls /dev/parport* 2>/dev/null || echo "no /dev/parport*"
scenario /direct

# The usual set-up of a school's machine: an ordinary user in group lp, who
# may not execute port instructions (so the NT family): without ppdev the
# connection is not ready, with it the driver path works.
mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'bell:x:1000:1000:bell:/:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nlp:x:7:bell\nbell:x:1000:\n' >/etc/group
as_bell() {
  su -s /bin/sh -c "tilora-lpt $*" bell
  echo "status: $1 $?"
}

echo "=== unprivileged without ppdev ==="
as_bell probe

echo "=== unprivileged with ppdev ==="
insmod /lib/modules/ppdev.ko || echo "insmod ppdev failed"
chgrp lp /dev/parport*
chmod 660 /dev/parport*
ls -l /dev/parport*
as_bell probe

echo "=== done after $(cut -d' ' -f1 /proc/uptime) s ==="
poweroff -f
