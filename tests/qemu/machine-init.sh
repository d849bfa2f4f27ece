#!/bin/busybox sh
# The QEMU machine's init (PID 1, busybox sh). Boots the port the way Debian
# does, with udevd running the package's boot-time rule when ppdev makes
# /dev/parport0, then runs the companion against the emulated parallel port at
# 0x378 on both Linux port paths as root, a bell and a probe (and an off) at once
# on one port, then ordinary users in and outside group lp, then the window
# program itself when run.sh put it in, and powers off. run.sh reads the console
# and QEMU's trace of the port's accesses and checks them; every result is
# printed, nothing is judged here.
#
# Markers run.sh looks for, besides those of machine-lib.sh ("--- <file> ---"
# opens a printed port log): "register: <moment> N" gives the data register of $378 as /dev/port reads it,
# independently of the programs' own logs, and "trace mark: <name> begins|ends"
# names the next read of the port's offset 7 in QEMU's trace.

# shellcheck source=machine-lib.sh
. /lib/machine.sh

# Sets the data register through /dev/port, as a bell left high by a kill would.
set_register() { printf "\\$(printf '%03o' "$1")" | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null; }

# Runs `tilora-lpt off ARGS` between two trace marks named NAME, then reads the
# register.
traced_off() {
  name=$1
  shift
  trace_mark "$name begins"
  tilora-lpt off "$@"
  echo "status: off $?"
  trace_mark "$name ends"
  register "after $name"
}

# A bell with the given arguments in the background: the register is read
# through /dev/port while it rings and once it has ended.
watched_ring() {
  tilora-lpt ring "$@" &
  ring_pid=$!
  if await_register 255 100 "$ring_pid"; then register during ring; else register ring never raised; fi
  wait "$ring_pid"
  echo "status: ring $?"
  register after ring
}

# Probe, a two-second bell on $378 and a second probe: the second probe's first
# access to $378 reads the data register, which the bell must have left at 0.
scenario() {
  run probe
  watched_ring --port '$378' --seconds 2 --port-log "$1.ring" --verbose
  show "$1.ring"
  run probe --port-log "$1.after"
  show "$1.after"
}

echo "=== boot ==="
# The register as the firmware left it, then as the kernel's probe of the port
# leaves it. udevd runs before the port drivers load, as in Debian's boot, with
# the package's rule alone; ppdev's device node is the rule's event.
register at power-on
mkdir -p /run
/lib/systemd/systemd-udevd --debug --resolve-names=never 2>/run/udevd.log &
udevd_pid=$!
udevadm settle --timeout=30 || echo "udevadm settle failed"
load_modules ppdev
register after the kernel probe
trace_mark "boot rule begins"
insmod /lib/modules/ppdev.ko || echo "insmod ppdev failed"
udevadm settle --timeout=30 || echo "udevadm settle failed"
trace_mark "boot rule ends"
register after the boot rule
echo "udevd on the rule:"
grep -a 'tilora-lpt' /run/udevd.log
# Later loads of ppdev in this machine are not boots.
udevadm control --exit
wait "$udevd_pid"

echo "=== driver path ==="
echo "modules: $(cut -d' ' -f1 /proc/modules | sort | tr '\n' ' ')"
for port in /proc/sys/dev/parport/parport*; do
  echo "$(basename "$port") base-addr: $(cat "$port/base-addr")"
done
ls -l /dev/parport*
scenario /driver
# The line left high, as by a killed bell program: off writes 0 alone.
set_register 255
register before off
traced_off "root off"

echo "=== busy port ==="
# A probe and an off started while a five-second bell holds the port: each
# must give up with "busy" (the probe at once, off within its second of
# retries), leave the line alone, and the bell must still end on time.
tilora-lpt ring --port '$378' --seconds 5 --port-log /busy.ring &
ring_pid=$!
if await_register 255 100 "$ring_pid"; then
  raised=$(now_ms)
  register ring raised
  started=$(now_ms)
  timeout -k 2 10 tilora-lpt probe --port-log /busy.probe 2>&1
  echo "status: probe $?"
  echo "probe took $(($(now_ms) - started)) ms"
  register after probe
  started=$(now_ms)
  traced_off "off beside a bell" 2>&1
  echo "off took $(($(now_ms) - started)) ms"
  wait "$ring_pid"
  echo "status: ring $?"
  echo "ring ended $(($(now_ms) - raised)) ms after the line went up"
else
  register ring never raised
  wait "$ring_pid"
fi
register after ring
show /busy.ring
show /busy.probe

echo "=== direct path ==="
# parport_pc stays loaded and keeps 0x378 reserved in /proc/ioports; that
# reservation does not stop ioperm, inb or outb, so only ppdev goes.
rmmod ppdev || echo "rmmod ppdev failed"
echo "modules: $(cut -d' ' -f1 /proc/modules | sort | tr '\n' ' ')"
ls /dev/parport* 2>/dev/null || echo "no /dev/parport*"
scenario /direct
set_register 255
register before off
traced_off "direct off"

# The usual set-up of a school's machine: an ordinary user in group lp, who
# may not execute port instructions (so the NT family): without ppdev the
# connection is not ready, with it the driver path works. A user outside lp
# may not open the port at all.
mkdir -p /etc
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'bell:x:1000:1000:bell:/home/bell:/bin/sh' >>/etc/passwd
echo 'guest:x:1001:1001:guest:/:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nlp:x:7:bell\nbell:x:1000:\nguest:x:1001:\n' >/etc/group
# as USER COMMAND...: the command as that user, with its exit status after it.
as() {
  user=$1
  shift
  su -s /bin/sh -c "tilora-lpt $*" "$user"
  echo "status: $1 $?"
}

echo "=== unprivileged without ppdev ==="
as bell probe

echo "=== unprivileged with ppdev ==="
insmod /lib/modules/ppdev.ko || echo "insmod ppdev failed"
chgrp lp /dev/parport*
chmod 660 /dev/parport*
ls -l /dev/parport*
as bell probe

echo "=== outside group lp ==="
id guest
as guest probe

echo "=== window program ==="
# tilora under the offscreen platform as the user in lp, in a folder whose
# Vremena.dat (made by run.sh) switches row 1 of every sheet on at 08:00:00.
# Each run starts on a Monday morning with the line low, waits until start-up
# has probed the ports and switched the line off (49 lines of port log) and the
# bell-off timer's first firing, ten seconds after the window was made, has
# written its 0 (line 50: the event loop, and with it the tick, is running),
# then sets the clock two seconds before the row, lets the row ring (255) and
# sends a signal one second into the pulse. Start-up is slow in an emulated
# machine; setting the clock only then keeps the pulse clear of that firing and
# lets no tick miss the row's second.
window_run() {
  name=$1 signal=$2 log=/home/bell/$1.log
  printf '\0' | dd of=/dev/port bs=1 seek=888 count=1 conv=notrunc 2>/dev/null
  date -s '2026-12-14 07:00:00' >/dev/null
  su -s /bin/sh -c "cd /home/bell && exec env QT_QPA_PLATFORM=offscreen HOME=/home/bell \
    XDG_RUNTIME_DIR=/home/bell/runtime tilora --port-log $log 2>/home/bell/$name.err" bell &
  pid=$!
  started=$(now_ms)
  await_lines "$log" '' 50 600 "$pid"
  echo "$name: start-up took $(($(now_ms) - started)) ms"
  register "$name" before the bell
  date -s '2026-12-14 07:59:58' >/dev/null
  if await_register 255 100 "$pid"; then
    echo "$name: the line went up at $(date +%T)"
    sleep 1
    register "$name" during the bell
    kill "-$signal" "$pid"
    tenths=150
    while kill -0 "$pid" 2>/dev/null && [ "$tenths" -gt 0 ]; do
      sleep 0.1
      tenths=$((tenths - 1))
    done
    kill -0 "$pid" 2>/dev/null && { echo "$name: still running 15 s after SIG$signal"; kill -KILL "$pid"; }
  else
    echo "$name: the line never went up"
    kill -KILL "$pid" 2>/dev/null
  fi
  wait "$pid"
  echo "status: tilora $name $?"
  register "$name" after SIG$signal
  show "$log"
  echo "--- /home/bell/$name.err ---"
  cat "/home/bell/$name.err"
}
if [ -x /bin/tilora ]; then
  mkdir -p -m 700 /home/bell/runtime
  chown -R bell:bell /home/bell
  window_run hup HUP
  window_run kill KILL
  trace_mark "off after SIGKILL begins"
  as bell off --port "'\$378'"
  trace_mark "off after SIGKILL ends"
  register after off
else
  echo "no window program in this machine"
fi

finish
