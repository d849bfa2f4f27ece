#!/usr/bin/env bash
# Runs the companion tilora-lpt on a real Linux kernel against an emulated PC
# parallel port: a tiny QEMU machine made of Debian's kernel, busybox, udevd and
# the parallel-port modules boots, runs machine-init.sh (the package's
# boot-time udev rule, the ppdev driver path and the direct path as root, a bell
# with a probe and an off beside it, ordinary users in and outside group lp, and
# the window program ringing a bell from its timetable), powers off, and this
# script checks what the machine printed on its console and what QEMU traced of
# the port's accesses. The data register is read through /dev/port inside the
# machine, independently of the programs' own port logs; QEMU's trace shows
# every value written to it.
#
#   tests/qemu/run.sh BOOT_RULE TILORA_LPT [TILORA]
#
# BOOT_RULE is the package's udev rule as it is installed (it runs
# /usr/bin/tilora-lpt off). TILORA_LPT must be linked statically: the machine
# has no C library of its own (udevd brings the libraries it loads). TILORA,
# the window program as built, goes in with the shared libraries it loads
# (resolved by ldd here) and Qt's offscreen platform plugin; without it the
# window program's runs are left out.
#
# Exit status: 0 passed, 1 failed, 77 skipped (a tool the machine needs is not
# installed; scripts/setup.sh --test installs them).
#
# Environment:
#   TILORA_QEMU_CACHE    where the kernel pieces are kept between runs
#                        (default ${XDG_CACHE_HOME:-$HOME/.cache}/tilora-qemu)
#   TILORA_QEMU_TIMEOUT  seconds the machine may run before it is killed (default 360)
#
# The kernel comes from kernel.sh (Debian's, fetched on the first run and cached),
# the rest of the machine from machine.sh.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly here
# shellcheck source=machine.sh
source "$here/machine.sh"

(($# == 2 || $# == 3)) || { echo "usage: $0 BOOT_RULE TILORA_LPT [TILORA]" >&2; exit 2; }
boot_rule=$1
tool=$2
window=${3:-}

# --- what the machine needs on this host ---------------------------------------
machine_tools
udevd=/lib/systemd/systemd-udevd
[[ -x $udevd ]] || skip "systemd-udevd is not installed (Debian package udev)"
command -v ldd >/dev/null || skip "ldd is not installed (Debian package libc-bin)"
[[ -f $boot_rule ]] || fail "no udev rule at $boot_rule"
static_programs "$tool"
[[ -z $window ]] || window_checks "$window"

# --- the machine -------------------------------------------------------------------
# The port modules, and those of the relay machine, which this one loads too.
kernel=$(machine_kernel)
new_image "$here/machine-init.sh" "$kernel"
add_program "$image" "$tool" tilora-lpt

# udevd (a name of udevadm) with its libraries, the rule as the package installs
# it, and the companion where the rule looks for it.
copy_with_libraries "$image" "$(readlink -f "$udevd")"
mkdir -p "$image/lib/systemd" "$image/usr/lib/udev/rules.d" "$image/usr/bin"
ln -s "$(readlink -f "$udevd")" "$image/lib/systemd/systemd-udevd"
cp "$boot_rule" "$image/usr/lib/udev/rules.d/"
ln -s /bin/tilora-lpt "$image/usr/bin/tilora-lpt"

if [[ -n $window ]]; then
  mkdir -p "$image/home/bell"
  window_into_image "$image" "$window"
  # Row 1 of every sheet switched on at 08:00:00, start and end alike.
  timetable "$image/home/bell/Vremena.dat" 28800-28800
fi

trace=$scratch/trace.log
boot_machine "$scratch" "$kernel" "${TILORA_QEMU_TIMEOUT:-360}" \
  -trace enable=parallel_ioport_write -trace enable=parallel_ioport_read -D "$trace"

# --- what the machine printed ---------------------------------------------------
# The port log printed after "--- FILE ---" in the text on standard input: the
# lines that follow it in the log's form (mawk knows no {n} intervals, so grep
# checks the form).
port_log() {
  awk -v name="--- $1 ---" '$0 == name { on = 1; next } on && /^[0-9][0-9][0-9][0-9]-/ { print; next } { on = 0 }' |
    grep -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} (read|write) \$[0-9A-F]{3} [0-7] [0-9]+$' || true
}

count_lines() { grep -cxF -- "$2" <<<"$1" || true; }

# Every probe in TEXT (COUNT of them) found $378 by its data register's
# read-back, and none found $3BC or $278.
probes_find_378_only() {
  local found
  found=$(grep -E '^\$(3BC|378|278): есть' <<<"$1" || true)
  [[ $(sort -u <<<"$found") == "$present_378" && $(grep -c '' <<<"$found") -eq $2 ]]
}
readonly present_378='$378: есть, данные читаются обратно'

# The last two lines of the bell's log raise and then lower the data lines of
# $378, at least a second apart (the guest's clock stamps both).
ring_ends_with_pulse() {
  local tail
  tail=$(tail -n 2 <<<"$1" | cut -d' ' -f2-)
  [[ $(cut -d' ' -f2- <<<"$tail") == $'write $378 0 255\nwrite $378 0 0' ]] || return 1
  awk '{ split($1, t, ":"); ms[NR] = (t[1] * 3600 + t[2] * 60 + t[3]) * 1000 }
       END { d = ms[2] - ms[1]; if (d < 0) d += 86400000; exit !(d >= 1000) }' <<<"$tail"
}

# The first access to $378's data register in a log is a read giving 0.
first_data_read_is_zero() { [[ $(grep -m 1 ' \$378 0 ' <<<"$1" | cut -d' ' -f3-) == 'read $378 0 0' ]]; }

# check_scenario NAME LOG-PREFIX PATH-LINE: probe, bell, second probe.
check_scenario() {
  local name=$1 prefix=$2 path=$3 text ring after
  text=$(section "$name")
  ring=$(port_log "$prefix.ring" <<<"$text")
  after=$(port_log "$prefix.after" <<<"$text")
  echo "[$name]"
  check "the connection says \"$path\"" has_line "$text" "$path"
  check "both probes exit 0" test "$(count_lines "$text" 'status: probe 0')" -eq 2
  check "both probes find \$378 by data read-back, not \$3BC or \$278" probes_find_378_only "$text" 2
  check "the bell exits 0" has_line "$text" 'status: ring 0'
  check "the bell writes 255, then a second later 0, to \$378's data register" ring_ends_with_pulse "$ring"
  check "/dev/port reads 255 from the data register during the bell" has_line "$text" 'register: during ring 255'
  check "/dev/port reads 0 from the data register after the bell" has_line "$text" 'register: after ring 0'
  check "the data register reads 0 afterwards" first_data_read_is_zero "$after"
}

# --- QEMU's trace of the port's accesses ----------------------------------------
# The names of the trace marks, in the order the machine made them; the k-th
# read of the port's offset 7 in the trace is the k-th mark.
mapfile -t marks < <(sed -n 's/.*trace mark: //p' "$console")
trace_marks=$(grep -c 'parallel_ioport_read .* addr 0x07 ' "$trace" || true)

# Step NAME wrote to the data register COUNT times, each time 0.
wrote_only_zeros() {
  local writes
  writes=$(traced_data_writes "$1")
  echo "     trace of $1: data register written: ${writes//$'\n'/ }"
  [[ $(grep -c . <<<"$writes") -eq $2 && -z $(grep -vx 0x00 <<<"$writes") ]]
}
wrote_nothing() { [[ -z $(traced_data_writes "$1") ]]; }

echo "[trace]"
check "QEMU traced every mark the machine made (${#marks[@]})" test "$trace_marks" -eq "${#marks[@]}"

# The value in the line "register: MOMENT N" of TEXT.
register_at() { sed -n "s/^register: $2 \([0-9]*\)\$/\1/p" <<<"$1" | head -n 1; }
nonzero() { [[ -n $1 && $1 != 0 ]]; }

text=$(section boot)
echo "[boot]"
power_on=$(register_at "$text" 'at power-on')
probed=$(register_at "$text" 'after the kernel probe')
check "/dev/port reads non-zero at power-on ($power_on: the firmware's value)" nonzero "$power_on"
check "/dev/port reads non-zero after the kernel's probe of the port ($probed)" nonzero "$probed"
check "udevd runs the package's rule for ppdev's parport0" \
  grep -q "parport0: .*Running command \"/usr/bin/tilora-lpt off\"" <<<"$text"
check "the rule's tilora-lpt off lowers \$378" grep -q "tilora-lpt off'(out) '\$378: линии данных опущены (0)'" <<<"$text"
check "/dev/port reads 0 once the port is up" has_line "$text" 'register: after the boot rule 0'
check "QEMU traced one write to the data register meanwhile, of 0" wrote_only_zeros "boot rule" 1

# check_off SECTION NAME: off NAME in SECTION lowered the line from 255, alone.
check_off() {
  local text
  text=$(section "$1")
  check "$2: /dev/port reads 255 before and 0 after" \
    test "$(register_at "$text" 'before off')/$(register_at "$text" "after $2")" = 255/0
  check "$2 exits 0" has_line "$text" 'status: off 0'
  check "$2: QEMU traced one write to the data register, of 0" wrote_only_zeros "$2" 1
}
check_scenario "driver path" /driver 'Путь: ppdev, семейство 9x'
check_off "driver path" "root off"
check_scenario "direct path" /direct 'Путь: прямой доступ к портам, семейство 9x'
check_off "direct path" "direct off"

# The number in the line "<prefix> N ms..." of TEXT, or nothing.
milliseconds() { sed -n "s/^$2 \([0-9][0-9]*\) ms.*/\1/p" <<<"$1" | head -n 1; }
in_range() { [[ -n $1 ]] && (($2 <= $1 && $1 <= $3)); }

text=$(section "busy port")
echo "[busy port]"
readonly busy_text='Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 170'
check "/dev/port reads 255 once the bell holds the port" has_line "$text" 'register: ring raised 255'
check "the probe beside it is refused as busy, code 170" has_line "$text" "$busy_text"
check "the probe exits 1" has_line "$text" 'status: probe 1'
check "the probe touches no register" test -z "$(port_log /busy.probe <<<"$text")"
check "the probe gives up within 1 s" in_range "$(milliseconds "$text" 'probe took')" 0 1000
check "the probe leaves the line up (/dev/port: 255)" has_line "$text" 'register: after probe 255'
check "the bell exits 0" has_line "$text" 'status: ring 0'
check "off beside it is refused as busy, code 170, and says so once" \
  test "$(grep -cxF "$busy_text" <<<"$text")" -eq 2
check "off exits 1" has_line "$text" 'status: off 1'
check "off gives up within 3 s" in_range "$(milliseconds "$text" 'off took')" 0 3000
check "off leaves the line up (/dev/port: 255)" has_line "$text" 'register: after off beside a bell 255'
check "QEMU traced no write to the data register during off" wrote_nothing "off beside a bell"
# The line is seen up only at the next read of /dev/port, which a loaded host
# delays: the measured time is the bell's less that delay.
check "the bell ends 5 s after it went up (within 4 to 6.5 s)" \
  in_range "$(milliseconds "$text" 'ring ended')" 4000 6500
check "/dev/port reads 0 right after the bell" has_line "$text" 'register: after ring 0'
check "the bell writes 255, then 0, to \$378's data register" ring_ends_with_pulse "$(port_log /busy.ring <<<"$text")"

text=$(section "unprivileged without ppdev")
echo "[unprivileged without ppdev]"
check "the connection is not ready, code 2" \
  has_line "$text" 'Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 2'
check "the probe exits 1" has_line "$text" 'status: probe 1'

text=$(section "unprivileged with ppdev")
echo "[unprivileged with ppdev]"
check "the connection says \"Путь: ppdev, семейство NT\"" has_line "$text" 'Путь: ppdev, семейство NT'
check "the probe finds \$378 by data read-back, not \$3BC or \$278" probes_find_378_only "$text" 1
check "the probe exits 0" has_line "$text" 'status: probe 0'

text=$(section "outside group lp")
echo "[outside group lp]"
check "the connection is not ready, code 5" \
  has_line "$text" 'Ошибка при создании объекта Lpt,  драйвер ERROR,  код = 5'
check "the probe exits 1" has_line "$text" 'status: probe 1'

# The last write to $378's data register in a port log, as "write $378 0 N".
last_data_write() { grep ' write \$378 0 ' <<<"$1" | tail -n 1 | cut -d' ' -f3-; }

if [[ -n $window ]]; then
  text=$(section "window program")
  hup=$(port_log /home/bell/hup.log <<<"$text")
  echo "[window program]"
  check "start-up probes \$378 and finds it by data read-back" has_line "$(cut -d' ' -f3- <<<"$hup")" 'read $378 0 85'
  for run in hup kill; do
    check "$run run: /dev/port reads 0 before the bell" has_line "$text" "register: $run before the bell 0"
    check "$run run: the row rings at 08:00:00" has_line "$text" "$run: the line went up at 08:00:00"
    check "$run run: /dev/port reads 255 in the middle of the bell" has_line "$text" "register: $run during the bell 255"
  done
  check "SIGHUP ends the program with status 0" has_line "$text" 'status: tilora hup 0'
  check "/dev/port reads 0 after SIGHUP" has_line "$text" 'register: hup after SIGHUP 0'
  check "the port log's last data write after SIGHUP is 0" test "$(last_data_write "$hup")" = 'write $378 0 0'
  check "SIGKILL ends the program (status 137)" has_line "$text" 'status: tilora kill 137'
  check "/dev/port still reads 255 after SIGKILL" has_line "$text" 'register: kill after SIGKILL 255'
  check "tilora-lpt off exits 0" has_line "$text" 'status: off 0'
  check "/dev/port reads 0 after tilora-lpt off" has_line "$text" 'register: after off 0'
  check "QEMU traced one write to the data register during off, of 0" wrote_only_zeros "off after SIGKILL" 1
fi

passed
