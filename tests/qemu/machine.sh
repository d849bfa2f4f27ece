# What the QEMU machines' run scripts share, sourced by them after setting
# $here (this folder): the host's tools, the one kernel folder every machine
# boots, the image, the boot itself, and the checks of what the machine printed.
#
#   machine_tools                   skips (77) unless QEMU, cpio and a static busybox are here
#   static_programs FILE...         fails unless each FILE is a statically linked program
#   machine_kernel                  prints the kernel folder (kernel.sh) with every
#                                   machine's modules
#   new_image INIT KERNEL           a fresh $scratch folder (removed on exit) with the
#                                   machine's root in $image: busybox, the
#                                   modules, machine-lib.sh and INIT as /init
#   add_program IMAGE FILE NAME     FILE as /bin/NAME
#   timetable FILE START-END...     a Vremena.dat with those rows switched on
#   boot_machine SCRATCH KERNEL LIMIT QEMU-OPTION...
#                                   packs SCRATCH/image, boots it, prints its console
#                                   and leaves it cleaned in $console
#   traced_data_writes NAME         the values QEMU traced to the data register
#                                   between the trace marks "NAME begins" and "NAME ends"
#   check WHAT COMMAND...           runs a check, counts it in $failures if it fails
#   passed                          the closing verdict
#   first_after, between, plus, mono
#                                   times in the machine's records (see each)
#
# Sourcing it also sources kernel.sh and window.sh (which need the fail and
# skip defined here).

readonly skip_status=77
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit "$skip_status"; }

# shellcheck source=kernel.sh
source "$here/kernel.sh"
# shellcheck source=window.sh
source "$here/window.sh"

# The modules of every machine, in load order (their own dependencies come from
# each module's depends= field): one set, so that every machine boots the same
# kernel folder, unpacked once.
readonly machine_modules=(parport parport_pc ppdev hid uhid hid-generic hid-mcp2221)
# The GPIO adapter's driver: a kernel without it still serves every other case.
readonly gpio_module=hid-mcp2221

machine_tools() {
  command -v qemu-system-x86_64 >/dev/null ||
    skip "qemu-system-x86_64 is not installed (Debian package qemu-system-x86)"
  command -v cpio >/dev/null || skip "cpio is not installed (Debian package cpio)"
  # A dynamically linked busybox (package busybox) would find no C library in the machine.
  dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'install ok installed' ||
    skip "busybox-static is not installed (Debian package busybox-static)"
}

static_programs() {
  local program
  for program; do
    [[ -x $program ]] || fail "no program at $program"
    if readelf -l "$program" 2>/dev/null | grep -q 'program interpreter'; then
      fail "$program is linked dynamically; the machine has no C library"
    fi
  done
}

machine_kernel() {
  local folder status=0
  folder=$(
    fail() {
      echo "$*" >&2
      [[ $* == "module $gpio_module is not in the kernel package" ]] && exit "$skip_status"
      exit 1
    }
    kernel_folder "${machine_modules[@]}"
  ) || status=$?
  if ((status == skip_status)); then
    echo "note: the kernel has no $gpio_module module (CONFIG_HID_MCP2221); the machines go without it" >&2
    local modules=()
    for module in "${machine_modules[@]}"; do [[ $module == "$gpio_module" ]] || modules+=("$module"); done
    folder=$(kernel_folder "${modules[@]}") || status=$?
  fi
  [[ -n $folder && -f $folder/vmlinuz ]] || fail "no kernel for the machine"
  echo "$folder"
}

new_image() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tilora-qemu.XXXXXX")
  # shellcheck disable=SC2064 # the folder as it is now
  trap "rm -rf '$scratch'" EXIT
  image=$scratch/image
  mkdir -p "$image"/{bin,dev,proc,sys,lib/modules}
  cp /bin/busybox "$image/bin/busybox"
  cp "$2"/modules/* "$image/lib/modules/"
  cp "$here/machine-lib.sh" "$image/lib/machine.sh"
  cp "$1" "$image/init"
  chmod 755 "$image/init" "$image/bin/busybox"
}

add_program() {
  cp "$2" "$1/bin/$3"
  chmod 755 "$1/bin/$3"
}

# Rows 1, 2, ... of every sheet switched on from START to END (seconds of the
# day), the other rows off. Records of 24 bytes: start and end as little-endian
# doubles (days since 1899-12-30, date part 39715), the on/off byte, padding;
# 18 rows a sheet, 7 sheets.
timetable() {
  local file=$1
  shift
  perl -e '
    sub at { 39715 + $_[0] / 86400 }
    my @on = map { my ($start, $end) = split /-/; pack("d<d<C", at($start), at($end), 1) . "\0" x 7 } @ARGV;
    my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
    print((join("", @on) . $off x (18 - @on)) x 7);' "$@" >"$file"
}

boot_machine() {
  local scratch=$1 kernel=$2 limit=$3 started ended status=0
  shift 3
  (cd "$scratch/image" && find . -print0 | cpio --null --quiet -o -H newc -R 0:0) >"$scratch/initrd.cpio"
  echo "Booting $(basename "$kernel") (software emulation, limit ${limit} s)"
  started=$(date +%s.%N)
  # panic=-1 with -no-reboot turns an init that dies into a prompt exit of QEMU
  # instead of a hang; the hard timeout covers everything else.
  timeout -k 10 "$limit" qemu-system-x86_64 -m 512 -nographic -no-reboot "$@" \
    -kernel "$kernel/vmlinuz" -initrd "$scratch/initrd.cpio" \
    -append "console=ttyS0 quiet panic=-1" </dev/null >"$scratch/console.log" 2>&1 || status=$?
  ended=$(date +%s.%N)
  # The serial console carries carriage returns and the firmware's terminal escapes.
  console=$scratch/console.txt
  sed -e 's/\r$//' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\x1bc//g' "$scratch/console.log" >"$console"
  echo "----- console -----"
  cat "$console"
  echo "----- end of console -----"
  awk -v s="$started" -v e="$ended" -v st="$status" \
    'BEGIN { printf "QEMU ran %.1f s, exit status %d\n", e - s, st }'
  ((status != 124 && status != 137)) || fail "the machine did not power off within ${limit} s"
  grep -q '=== machine up after' "$console" || fail "the machine never reached its init"
  grep -q '^=== done after' "$console" || fail "the machine's init did not run to its end"
}

# The values written to the data register between the marks "NAME begins" and
# "NAME ends", one a line, as QEMU's trace in $trace gives them (0x00, 0xff,
# ...). $marks holds the marks' names in the order the machine made them; the
# k-th read of the port's offset 7 in the trace is the k-th mark.
traced_data_writes() {
  local begin=0 end=0 i
  for i in "${!marks[@]}"; do
    [[ ${marks[i]} == "$1 begins" ]] && begin=$((i + 1))
    [[ ${marks[i]} == "$1 ends" ]] && end=$((i + 1))
  done
  ((begin > 0 && end > begin)) || return 0
  awk -v b="$begin" -v e="$end" '
    /parallel_ioport_read / && / addr 0x07 / { n++; next }
    n >= b && n < e && /parallel_ioport_write / && / addr 0x00 / { print $NF }' "$trace"
}

failures=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
passed() {
  ((failures == 0)) || fail "$failures check(s) failed"
  echo "PASS"
}

# Lines of section NAME of $console: from "=== NAME ===" to the next "=== " marker.
section() { awk -v name="=== $1 ===" '$0 == name { on = 1; next } /^=== / { on = 0 } on' "$console"; }
# Lines of record NAME in TEXT: from "--- NAME ---" to the next "--- " line or
# up to and including the next "status:" line.
record() {
  awk -v name="--- $2 ---" '$0 == name { on = 1; next } /^--- / { on = 0 } on { print } /^status: / { on = 0 }' <<<"$1"
}
has_line() { grep -qxF -- "$2" <<<"$1"; }
has_text() { grep -qF -- "$2" <<<"$1"; }
lacks_text() { ! grep -qF -- "$2" <<<"$1"; }

# Monotonic seconds of the first line of RECORD (text) matching PATTERN after
# time FROM (default 0), or nothing.
first_after() { awk -v p="$2" -v from="${3:-0}" '$0 ~ p && $1 >= from { print $1; exit }' <<<"$1"; }
# Whether A <= X < B (seconds, decimals allowed).
between() { [[ -n $1 ]] && awk -v x="$1" -v a="$2" -v b="$3" 'BEGIN { exit !(x >= a && x < b) }'; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
# mono TEXT TIME 2 and mono TEXT TIME 3: the earliest and the latest monotonic
# time that wall-clock time of day TIME can be, from the last "clock: <uptime
# before> <uptime after> <time>" line of TEXT set at or before it (the machine
# set its clock somewhere between the two uptimes).
mono() {
  awk -v w="$2" -v c="$3" 'function s(t, a) { split(t, a, ":"); return a[1] * 3600 + a[2] * 60 + a[3] }
    $1 == "clock:" && s($4) <= s(w) { u = $c; at = $4 }
    END { if (at != "") printf "%.3f", u + s(w) - s(at) }' <<<"$1"
}
