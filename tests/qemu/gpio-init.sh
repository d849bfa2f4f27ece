# The GPIO part of the relay machine's init (busybox sh, sourced by
# relays-init.sh as /gpio-init.sh after machine-lib.sh): a USB GPIO adapter made
# through uhid (uhid_mcp2221), bound by the kernel's own driver to a 4-line
# gpiochip, and the companion against its lines by label, path and gpiochipN,
# and against the faults; the window program, where the machine has it, on an
# adapter reset under it. gpio.sh reads the console and checks it; nothing is
# judged here. The adapter is gone again when gpio_cases returns, so it holds
# no hidraw node or chip the relay boards could meet.
#
# Console markers, besides machine-lib.sh's: "--- <case> ---" opens a case. The
# emulator's record (/mcp.log, printed at the end) has "@@ <case>" before each
# case's reports.

# A case on the console and in the emulator's record alike.
case_() {
  echo "--- $1 ---"
  echo "@@ $1" >>/mcp.log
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
# probes) before the chip appears: gpio_plug puts the adapter on the bus, and
# the machine does other work until gpio_cases needs the chip. One adapter
# serves every case.
gpio_plug() {
  : >/mcp.log
  uhid_mcp2221 >>/mcp.log 2>&1 &
  adapter=$!
  echo "@@ plug" >>/mcp.log
}

# Whether the machine has a gpiochip: the adapter's is its only one, under
# whatever number the kernel gave it (a chip removed while one of its lines is
# requested keeps its number taken, so the adapter comes back as another).
any_chip() {
  set -- /dev/gpiochip*
  [ -e "$1" ]
}
await_no_chip() {
  for _ in $(seq 50); do any_chip || return 0; sleep 0.1; done
  echo "still a gpiochip"
}

gpio_cases() {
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
  # The window program on an active-low line (--journal), and the adapter reset
  # between bells (the timetable's first is at 08:00:00): it comes back with
  # its lines low, which is on for this relay. "chip back:" is the uptime
  # when the chip's node appeared, looked for every 10 ms.
  if [ -x /bin/tilora ]; then
    case_ reset
    journal=/home/bell/gpio-journal.log
    mkdir -p -m 700 /home/bell/runtime
    set_clock 07:55:00
    (cd /home/bell && exec env QT_QPA_PLATFORM=offscreen HOME=/home/bell XDG_RUNTIME_DIR=/home/bell/runtime \
      tilora --relay gpio:mcp2221_gpio:0:low --journal $journal --port-log /home/bell/gpio-port.log \
      2>/home/bell/gpio-tilora.err) &
    window=$!
    # Past start-up's probe and switch-off and the bell-off timer's first firing.
    await_lines /home/bell/gpio-port.log 'write\|read' 50
    kill -USR1 $adapter
    await_lines $journal 'не отвечает' 1
    await_no_chip
    for _ in $(seq 3000); do
      any_chip && break
      sleep 0.01
    done
    echo "chip back: $(cut -d' ' -f1 /proc/uptime)"
    # The line is requested before the return is told.
    await_lines $journal 'снова отвечает' 1
    kill -TERM $window
    wait $window
    echo "status: tilora $?"
    show $journal
    show /home/bell/gpio-tilora.err
  fi
  # The adapter pulled out while the bell rings (its emulator ends).
  case_ unplugged
  tilora-lpt ring --relay gpio:mcp2221_gpio:0 --seconds 2 &
  ringer=$!
  await_record 'line 0 value 1'
  kill $adapter
  wait $ringer
  echo "status: unplugged $?"
  # The adapter's hidraw node and chip go with it, before the next devices come.
  wait $adapter
  await_no_chip
  await_gone /dev/hidraw0

  echo "=== emulator ==="
  cat /mcp.log
}
