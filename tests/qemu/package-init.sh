#!/bin/busybox sh
# The package machine's init (PID 1, busybox sh): installs the package with
# dpkg, starts the packaged tilora as an ordinary user in group lp on the
# emulated parallel port at 0x378, lets a bell of its timetable begin, removes
# the package with `dpkg -r` in the middle of that bell, and reads the port's
# data register through /dev/port, independently of the program, before and
# after. package.sh checks what it printed and QEMU's trace of the port.
#
# Markers package.sh looks for, besides those of machine-lib.sh: "register:
# <moment> N" gives the data register of $378 as /dev/port reads it, "left:
# <pids>|none" the tilora processes after the removal, and "trace mark: <name>
# begins|ends" names the next read of the port's offset 7 in QEMU's trace.

# shellcheck source=machine-lib.sh
. /lib/machine.sh

# The processes whose program is the packaged tilora, present or deleted.
tilora_pids() {
  for exe in /proc/[0-9]*/exe; do
    case $(readlink "$exe" 2>/dev/null) in
      /usr/bin/tilora | "/usr/bin/tilora (deleted)") pid=${exe#/proc/} && echo "${pid%/exe}" ;;
    esac
  done
}

# Set up once: the users, the port for group lp, dpkg's database. Debian's
# dpkg (and the GNU tar it unpacks with), not busybox's applets of the same
# names: busybox's shell runs its own applet for a bare name, whatever PATH
# says. The machine has none of the libraries the package depends on as
# packages (they are copied in as files), nor ldconfig.
load_modules
mkdir -p /etc /tmp /var/log /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers
: >/var/lib/dpkg/status
: >/var/lib/dpkg/available
echo 'root:x:0:0:root:/:/bin/sh' >/etc/passwd
echo 'bell:x:1000:1000:bell:/home/bell:/bin/sh' >>/etc/passwd
printf 'root:x:0:\nlp:x:7:bell\nbell:x:1000:\n' >/etc/group
chgrp lp /dev/parport0
chmod 660 /dev/parport0
rm -f /bin/dpkg /bin/dpkg-deb /bin/dpkg-split /bin/tar
mkdir -p -m 700 /home/bell/runtime
chown -R bell:bell /home/bell

# removal NAME [FROZEN]: installs the package, starts its tilora as bell (as
# in the window machine's runs: a Monday morning, start-up through, its 49
# lines of port log and the bell-off timer's first 0, then the clock two
# seconds before the 08:00:00 row), and removes the package once the bell
# rings; with FROZEN, the program is stopped (SIGSTOP) first, so that only a
# kill ends it, in the middle of its bell.
removal() {
  echo "=== $1 ==="
  /usr/bin/dpkg --force-depends --force-bad-path -i /tilora.deb >/tmp/install.log 2>&1
  echo "status: install $?"
  ls -l /usr/bin/tilora /usr/bin/tilora-lpt
  rm -f /home/bell/port.log
  date -s '2026-12-14 07:00:00' >/dev/null
  su -s /bin/sh -c "cd /home/bell && exec env QT_QPA_PLATFORM=offscreen HOME=/home/bell \
    XDG_RUNTIME_DIR=/home/bell/runtime /usr/bin/tilora --port-log /home/bell/port.log 2>/home/bell/err.log" bell &
  pid=$!
  await_lines /home/bell/port.log '' 50 600 "$pid"
  register before the bell
  date -s '2026-12-14 07:59:58' >/dev/null
  if await_register 255 100 "$pid"; then
    [ -z "$2" ] || kill -STOP "$pid"
    register during the bell
    trace_mark "$1 begins"
    started=$(now_ms)
    /usr/bin/dpkg --force-bad-path -r tilora
    echo "status: remove $?"
    echo "removal took $(($(now_ms) - started)) ms"
    trace_mark "$1 ends"
    register after the removal
  else
    echo "the line never went up"
    cat /tmp/install.log
  fi
  left=$(tilora_pids | tr '\n' ' ')
  echo "left: ${left:-none}"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  echo "status: tilora $?"
  ls /usr/bin/tilora /usr/bin/tilora-lpt 2>&1
  echo "--- /home/bell/err.log ---"
  cat /home/bell/err.log
}

removal "removal during a bell"
removal "removal of a frozen program during a bell" frozen

finish
