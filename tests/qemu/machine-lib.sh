# What the QEMU machines' inits share (busybox sh; the image holds it as
# /lib/machine.sh and each init sources it first): busybox's commands, /proc,
# /sys and /dev, the "=== machine up" line, and the helpers below.
#
# Markers every init prints: "=== <name> ===" opens a section, "status: <verb> N"
# gives a command's exit status, "--- <file> ---" opens a printed record.

/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/sbin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
echo; echo "=== machine up after $(cut -d' ' -f1 /proc/uptime) s ==="

# Options for insmod of module NAME; an init redefines it where a module needs some.
module_options() { :; }

# Loads the image's modules in /lib/modules/order, except the names given.
load_modules() {
  for module in $(cat /lib/modules/order); do
    case " $* " in *" $module "*) continue ;; esac
    # shellcheck disable=SC2046 # the options are words
    insmod "/lib/modules/$module.ko" $(module_options "$module") || echo "insmod $module failed"
  done
}

# Runs the companion with the given arguments, then prints its exit status.
run() {
  tilora-lpt "$@"
  echo "status: $1 $?"
}

# Prints a record file under its name.
show() {
  echo "--- $1 ---"
  cat "$1"
}

# await PATH [TENTHS]: waits up to TENTHS tenths of a second (default 50) for
# PATH to appear; says so when it never did.
await() {
  for _ in $(seq "${2:-50}"); do [ -e "$1" ] && return 0; sleep 0.1; done
  echo "no $1"
  return 1
}

# await_gone PATH [TENTHS]: the same for PATH to go away.
await_gone() {
  for _ in $(seq "${2:-50}"); do [ -e "$1" ] || return 0; sleep 0.1; done
  echo "still $1"
  return 1
}

# await_lines FILE PATTERN COUNT [TENTHS [PID]]: waits up to TENTHS tenths of a
# second (default 400) for COUNT lines of FILE matching PATTERN, and only while
# process PID (when given) lives; says so when they never came.
await_lines() {
  for _ in $(seq "${4:-400}"); do
    found=$(grep -c "$2" "$1" 2>/dev/null)
    [ "${found:-0}" -ge "$3" ] && return 0
    [ -n "$5" ] && ! kill -0 "$5" 2>/dev/null && break
    sleep 0.1
  done
  echo "no $3 x \"$2\" in $1"
  return 1
}

# The data register of the port at 0x378 (888), straight from the I/O space.
data_register() { dd if=/dev/port bs=1 skip=888 count=1 2>/dev/null | od -An -tu1 | tr -d ' \n'; }
register() { echo "register: $* $(data_register)"; }

# A read of the port's offset 7, which nothing else reads: in QEMU's trace it
# marks where the writes of one step begin or end.
trace_mark() {
  dd if=/dev/port bs=1 skip=895 count=1 >/dev/null 2>&1
  echo "trace mark: $*"
}

# Milliseconds since boot.
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

# Reads the data register until it gives VALUE, at most POLLS times 0.05 s
# apart, and while process PID (when given) lives. Fails when it never did.
await_register() {
  value=$1 polls=$2 pid=$3
  while [ "$polls" -gt 0 ]; do
    [ "$(data_register)" = "$value" ] && return 0
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 1
    sleep 0.05
    polls=$((polls - 1))
  done
  return 1
}

# Prints the closing line the run scripts look for, and powers off.
finish() {
  echo "=== done after $(cut -d' ' -f1 /proc/uptime) s ==="
  poweroff -f
}
