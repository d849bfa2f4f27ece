#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo "=== machine up after $(cut -d' ' -f1 /proc/uptime) s ==="
for module in $(cat /lib/modules/order); do
  insmod /lib/modules/$module.ko || echo "insmod $module failed"
done
echo "base-addr: $(cat /proc/sys/dev/parport/parport0/base-addr)"
ls -l /dev/parport0
tilora-lpt probe; echo "exit $?"
rmmod ppdev; ls -l /dev/parport0
tilora-lpt probe; echo "exit $?"
echo "=== done after $(cut -d' ' -f1 /proc/uptime) s ==="
poweroff -f
