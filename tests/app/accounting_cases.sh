#!/usr/bin/env bash
# The everyday slips of a school day, black-box, one case each: the program on
# the simulated port under libfaketime, on a faked Monday (14 December 2026,
# UTC), with the port log beside the journal, `tilora-lpt journal`'s summary of
# it, and every desktop notification the program sent, recorded by a stand-in
# notification server on a private bus of the case's own.
#
#   RO      Vremena.dat the user can only read (as root: the program runs as
#           nobody beside a file of root's)                        rings 08:00:00
#   SHORT0, SHORT100, SHORT2000   Vremena.dat cut to 0, 100 or 2000 bytes: what
#           it holds rings (Monday's first rows), the file is left as it was,
#           and the journal says what was missing; nothing at all: the bells
#           are off, said in the journal and notified
#   NOPORT  no port answers (--simulate=none): the bells are off, said and
#           notified, and the 08:00:00 bell journalled as not rung with why
#   MANUAL  "Ручной режим" clicked before 08:00:00 and left on over 08:00:15:
#           both missed for manual mode, one notification
#   KEY     "7" typed into the port box (it has the focus at start): 08:00:00
#           still rings on $378, and no bell on another port
#   STEP    the clock set forward from the start to 08:00:05, over 08:00:00:
#           missed with the step as its cause and notified; 08:00:15 rings
#   STOP    the program stopped (SIGSTOP) for 60 s over 08:10:00: missed with
#           the stop as its cause and notified
#   DISK    the journal on a full tmpfs over 08:00:00, 08:00:15 and 08:00:30,
#           freed before 08:00:45: no line cut or glued, the lost lines counted
#           once writing works again, both notified, the failure withdrawn
#           (needs root for the mount)
#   CAL     "Календарь…" with a large Kalendar.txt opened during the 08:00:00
#           pulse: that pulse and the next one last ten seconds
#
# Every case starts the program at 07:50:00 (STOP at 08:01:00) and waits for it
# to say it is up (the start line in the journal; the port log for DISK) before
# its faked clock is set near its first bell, so a slow start on a busy machine
# never runs into a bell; the test's own steps are taken well before the bells
# they concern, or checked to have been. In every case the same rule holds:
# every bell on the port log of a present port is journalled as rung, every
# journalled rung bell is on the port log, and every bell of the timetable due
# while the program ran is journalled as rung, or as missed, not rung or
# silenced with its cause. At the end a table gives, case by case, the port's
# writes, the journal, the summary and the notifications.
#
# Usage: accounting_cases.sh TILORA TILORA_LPT NOTIFICATION_RECORDER
# Exit 0 passed, 1 failed, 77 skipped.
# shellcheck disable=SC2031  # case_name is set in each case's subshell (run_case)
set -uo pipefail
tool=$(realpath "$2")
recorder=$(realpath "$3")
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
poll=0.2  # eleven cases poll side by side
[[ -n $faketime_lib ]] || { echo "SKIP: libfaketime is not installed (package faketime)"; exit 77; }
command -v perl >/dev/null || { echo "SKIP: perl is not installed"; exit 77; }
command -v dbus-daemon >/dev/null || { echo "SKIP: dbus-daemon is not installed"; exit 77; }
have_x=1
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || have_x=0

export TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_CACHE_DURATION=1
unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
fail() { check "$*" false; }
day=2026-12-14

# Monday's rows 1 to 5 ring at 08:00:00, 08:00:15, 08:00:30, 08:00:45 and
# 08:10:00 (each one bell: its end is its start); every other row, and every
# other sheet, is off.
perl -e '
  sub t { my ($h, $m, $s) = @_; 39715 + ($h * 3600 + $m * 60 + $s) / 86400 }
  sub row { my $at = t(@_); pack("d<d<C", $at, $at, 1) . "\0" x 7 }
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
  print row(8, 0, 0), row(8, 0, 15), row(8, 0, 30), row(8, 0, 45), row(8, 10, 0), $off x 13, $off x 108;
' >"$work/Vremena.dat"

# The DISK case's tmpfs goes before the folder does.
trap 'umount -l "$work/DISK/disk" 2>/dev/null; cleanup_app' EXIT

# --- a case's folder, bus, clock and program -------------------------------------------

# Runs case FUNCTION in the folder named after the case, with its copy of the
# timetable, its faked clock and its private bus.
in_folder() {  # FUNCTION
  if ! { mkdir "$work/$case_name" && cp "$work/Vremena.dat" "$work/$case_name/" && cd "$work/$case_name"; }; then
    fail "no folder"
    return
  fi
  export FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt HOME=$PWD
  # No host bus: the system bus's sleep lock finds nobody there.
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$PWD/no-system-bus
  as_user=()
  journal=journal.log
  present=378
  "$1"
  # The rule, in every case that ran its program.
  [[ -f window.txt && -f $journal ]] && accounted
  # The clock's state is told once at most, at normal urgency, however many bells pass.
  [[ ! -f notifications.txt ]] || awk -F'\t' '$2 == "notify" && $8 ~ /^summary=Часы/ { n++; bad = bad || $5 != "urgency=1" }
                                            END { exit bad || n > 1 }' notifications.txt ||
    fail "the clock's state notified more than once, or not at normal urgency"
  report
}

# The case's faked clock (set_clock, step_clock, wait_until: app_lib.sh) on
# the day, by its time ("07:50:00").
clock_at() { set_clock "$day $1"; }
until_time() { wait_until "$day $1"; }
# The faked time now, or SECONDS from now ("08:00:11.523").
faked_now() {
  date -u -d "@$(awk -v o="$offset" -v n="$(date +%s.%N)" -v s="${1:-0}" 'BEGIN { printf "%.3f", n + o + s }')" +%T.%3N
}

# A private bus with no service to start on demand, so that only the stand-in
# notification server owns a name on it; sets bus.
start_bus() {
  cat >bus.conf <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$PWD/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
EOF
  "${as_user[@]}" dbus-daemon --config-file=bus.conf --nofork --nopidfile --print-address >bus.address 2>bus.err &
  track $!
  wait_for_line bus.address . 15 || { fail "no private bus: $(cat bus.err)"; return 1; }
  bus=$(head -n 1 bus.address)
  "${as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus" LD_PRELOAD="$faketime_lib" "$recorder" notifications.txt 2>recorder.err &
  track $!
  wait_for_line notifications.txt '^ready$' 15 || fail "the notification recorder did not start: $(cat recorder.err)"
}

# Starts the program from the faked time AT ("07:50:00"), offscreen, or on
# DISPLAY when one is given, with OPTIONS after the journal and the port log.
launch() {  # AT DISPLAY OPTIONS...
  local at=$1 display=$2 platform=offscreen
  shift 2
  [[ -n $display ]] && platform=xcb
  clock_at "$at"
  echo "from=$at" >window.txt
  # The faked clock is preloaded into the program itself (not into setpriv, whose
  # libfaketime would leave its shared memory, root's, to the program).
  "${as_user[@]}" env QT_QPA_PLATFORM=$platform DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus" \
    LD_PRELOAD="$faketime_lib" "$program" --port-log port.log --journal "$journal" "$@" >>stdout.txt 2>>stderr.txt &
  pid=$!
  track "$pid"
}

# Waits for the program to say it is up: its start line, or that it cannot ring.
# When it does not, the run ends there.
up() {
  wait_for_line "$journal" "запуск: \|звонки не подаются: " "$startup_limit" && return
  fail "the program did not say it is up"
  stop
  summary
  false
}

# Sets the faked clock to TIME once the program is up; the port log counts
# from then on (the probe at start-up is left out).
near() {  # TIME
  echo "bells=$(faked_now)" >>window.txt
  clock_at "$1"
}
# The same, and waits until the program has seen the step (its line in the journal).
approach() {  # TIME
  near "$1"
  wait_for_line "$journal" "часы переведены" 15 || fail "the step to $1 is not journalled"
}

# Ends the run with SIGTERM and waits for it, at most 10 s; notes the faked
# time. Then the case's X server goes too.
stop() {
  echo "to=$(faked_now)" >>window.txt
  kill -TERM "$pid" 2>/dev/null
  wait_status "$pid" 10
  [[ $status != running ]] || fail "the program did not end on SIGTERM"
  echo "ended with status $status" >>notes.txt
  [[ -z ${xvfb_pid:-} ]] || kill -TERM "$xvfb_pid" 2>/dev/null
}

# The day's journal lines without their date, and the changes of the ports'
# data lines in the port log ("08:00:00.004 $378 255") once the faked clock was
# set near the bells: the probe at start-up writes test patterns, 255 among
# them, to every port, and the ports that are not there take them too.
lines() { grep -a "^$day " "$journal" | cut -d' ' -f2- | cut -c1-200; }
has() { lines | grep -a -q -- "$1"; }
changes() {
  local from
  from=$(sed -n 's/^bells=//p' window.txt 2>/dev/null)
  [[ -n $from ]] || return 0  # the program never came near its bells
  awk -v day="$day" -v from="$from" '
    $1 == day && $2 >= from && $3 == "write" && $5 == 0 && (!($4 in last) || $6 != last[$4]) { print $2, $4, $6; last[$4] = $6 }' \
    port.log 2>/dev/null
}
rises() { changes | awk '$3 == 255 { print $1, $2 }'; }
# The notifications' heading and text: "Звонок пропущен | пропущен звонок: …".
notified() { awk -F'\t' '$2 == "notify" { print substr($8, 9) " | " substr($9, 6) }' notifications.txt; }
summary() { "$tool" journal "$journal" >summary.txt 2>&1; }

# The rule of every case. The bells due are the switched-on Monday rows of the
# case's own Vremena.dat (its whole records) between the start and the stop;
# the journal's bell lines are matched to them and to the rises of the present
# ports' data lines by the bell's second. A span of lost journal lines
# ("потеряно строк: N (с … до …)") accounts for the bells within it.
accounted() {
  local problems
  problems=$(perl - "$day" "$present" Vremena.dat "$journal" port.log window.txt <<'PERL'
use strict; use warnings;
my ($day, $present, $book, $journal, $portlog, $window) = @ARGV;
sub secs { my ($h, $m, $s) = split /:/, $_[0]; $h * 3600 + $m * 60 + $s }
sub hms { my $t = int($_[0] + 0.5); sprintf "%02d:%02d:%02d", $t / 3600, $t / 60 % 60, $t % 60 }
my %present = map { ('$' . $_ => 1) } split /,/, $present;
my ($from, $to, $bells) = (0, 86400, 86400);
open my $w, '<', $window or die;
while (<$w>) { $from = secs($1) if /^from=(\S+)/; $to = secs($1) if /^to=(\S+)/; $bells = secs($1) if /^bells=(\S+)/ }
close $w;
# Due: Monday's whole records, start and end of each switched-on row.
my %due;
open my $f, '<:raw', $book or die; local $/; my $bytes = <$f>; close $f; $/ = "\n";
for my $row (0 .. 17) {
  last if length($bytes) < ($row + 1) * 24;
  my ($start, $end, $on) = unpack "d<d<C", substr($bytes, $row * 24, 24);
  next unless $on;
  for my $at ($start, $end) { my $s = int(($at - int($at)) * 86400 + 0.5); $due{$s} = 1 if $s >= $from && $s < $to - 1 }
}
my (@rung, %accounted, @lost, @bad);
my $at = qr/\((?:\d{4}-\d\d-\d\d )?(\d\d:\d\d:\d\d)\)/;
open my $j, '<:raw', $journal or die;
while (<$j>) {
  next unless /^\Q$day\E (\S+) (.*)$/;
  my $text = $2;
  if ($text =~ /^звонок(?: подан с опозданием на [^:]*)?: .*$at, порт (\$\w+)/) { push @rung, [secs($1), $2]; $accounted{secs($1)} = 1 }
  elsif ($text =~ /^(?:звонок не подан|пропущен звонок|без звонка): .*?$at(?:, порт \$\w+)?(?: — (.*))?$/) {
    if (defined $2 && $2 ne '') { $accounted{secs($1)} = 1 } else { push @bad, "$1: journalled without its cause: $text" }
  } elsif ($text =~ /^потеряно строк: \d+ \(с (?:\S+ )?(\d\d:\d\d:\d\d)\S* до (?:\S+ )?(\d\d:\d\d:\d\d)/) { push @lost, [secs($1), secs($2) + 1] }
}
close $j;
my $lost = sub { my $t = shift; grep { $t >= $_->[0] && $t <= $_->[1] } @lost };
# The rises of the present ports' data lines from the time the clock was set
# near the bells on (the probe at start-up leaves what it found).
my (%last, @rises);
if (open my $p, '<', $portlog) {
  while (<$p>) {
    my ($d, $time, $op, $port, $reg, $value) = split;
    next unless defined $value && $d eq $day && $op eq 'write' && $reg eq '0' && secs($time) >= $bells;
    push @rises, [secs($time), $port, $time] if $value == 255 && ($last{$port} // -1) != 255 && $present{$port};
    $last{$port} = $value;
  }
}
for my $r (@rises) {
  next if $lost->($r->[0]);
  push @bad, "$r->[2]: the line went high on $r->[1], no bell journalled as rung there"
    unless grep { $_->[1] eq $r->[1] && $r->[0] >= $_->[0] && $r->[0] < $_->[0] + 10 } @rung;
}
for my $g (@rung) {
  push @bad, hms($g->[0]) . ": journalled as rung on $g->[1], the line did not go high"
    unless grep { $_->[1] eq $g->[1] && $_->[0] >= $g->[0] && $_->[0] < $g->[0] + 10 } @rises;
}
for my $s (sort { $a <=> $b } keys %due) {
  push @bad, hms($s) . ": due, and neither rung nor missed nor not rung with a cause"
    unless $accounted{$s} || $lost->($s);
}
print "$_\n" for @bad;
PERL
  )
  [[ -z $problems ]] || fail "every bell accounted for: $(tr '\n' ';' <<<"$problems")"
}

# The case's part of the table: what the port did, what the journal said, what
# tilora-lpt journal summed up and which notifications went out, in full on the
# case's report and in a row of the table at the end (out/NAME.row).
report() {
  echo "  port:"
  changes | sed 's/^/    /'
  echo "  journal:"
  lines 2>/dev/null | sed 's/^/    /'
  echo "  tilora-lpt journal:"
  sed 's/^/    /' summary.txt 2>/dev/null
  echo "  notifications:"
  awk -F'\t' '$2 == "notify" { printf "    %s %s %s %s: %s — %s\n", $1, $3, $4, $5, substr($8, 9), substr($9, 6) }
              $2 == "close" { printf "    %s close %s\n", $1, $3 }' notifications.txt 2>/dev/null
  sed 's/^/  /' notes.txt 2>/dev/null
  local verdict=pass
  grep -q '^skipped' notes.txt 2>/dev/null && verdict=skip
  if grep -q '^fail$' "$work/out/$case_name.tally"; then
    verdict=FAIL
    grep -v 'XDG_RUNTIME_DIR\|propagateSizeHints' stderr.txt 2>/dev/null | tail -n 5 | sed 's/^/  stderr: /'
  fi
  printf '%-9s | %-4s | %-34s | %-40s | %-40s | %s\n' "$case_name" "$verdict" \
    "$(rises | awk '{ printf "%s %s; ", substr($1, 1, 8), $2 }')" \
    "$(lines 2>/dev/null | grep -o '^[0-9:.]* \(пропущен звонок\|звонок\|без звонка\)[^(]*([^)]*)\(, порт [^ ]*\)\?\( — .*\)\?\|потеряно строк: [0-9]*\|звонки не подаются' |
       sed 's/^[0-9:.]* //; s/Понедельник, //' | paste -sd';')" \
    "$(grep -E '^(Звонков подано|Не подано|Пропущено|В журнале)' summary.txt 2>/dev/null | paste -sd';')" \
    "$(awk -F'\t' '$2 == "notify" { print substr($8, 9) } $2 == "close" { print "close " substr($3, 4) }' \
       notifications.txt 2>/dev/null | paste -sd';')" >"$work/out/$case_name.row"
}

# The window's buttons and menu on a private X server: a click at X, Y of the
# client area (below the menu bar).
find_window() {
  window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Тилора' | head -n 1)
  [[ -n $window ]] || { fail "no window"; return 1; }
  # The client area is 546 pixels high; the menu bar comes into the height once laid out.
  local height=0 deadline=$((EPOCHSECONDS + 15))
  until ((height > 546)); do
    ((EPOCHSECONDS < deadline)) || { fail "the window has no menu bar"; return 1; }
    sleep "$poll"
    height=$(DISPLAY=$display xdotool getwindowgeometry --shell "$window" | sed -n 's/^HEIGHT=//p')
  done
  menu_bar=$((height - 546))
  # Whole on the screen, so that no click lands beside it.
  DISPLAY=$display xdotool windowmove --sync "$window" 0 0
}
# Starts the program on an X server of the case's own, and finds its window.
start_window() {
  start_xvfb
  launch 07:50:00 "$display" --simulate
  up || return
  find_window || { stop; return 1; }
}
click_client() {  # X Y
  DISPLAY=$display xdotool mousemove --window "$window" "$1" $(($2 + menu_bar)) click 1
}

# --- RO: a timetable the user can only read ---------------------------------------------
ro() {
  if ((EUID == 0)); then
    # Root opens any file for writing: the program runs as nobody, the file is root's.
    command -v setpriv >/dev/null || { echo "skipped: setpriv is missing" >notes.txt; return; }
    chmod 711 "$work"
    chown 65534:65534 .
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi
  chmod 444 Vremena.dat
  start_bus || return
  launch 07:50:00 "" --simulate
  up || return
  approach 07:59:55
  until_time 08:00:11
  wait_for_line "$journal" "звонок окончен" 15
  stop
  has "звонок: Понедельник, урок 1, начало (08:00:00), порт \$378" || fail "08:00:00 is not rung"
  has "окно ошибки" && fail "an error box: $(lines | grep -a 'окно ошибки')"
  summary
  grep -qx 'Звонков подано: 1' summary.txt || fail "summary: not one bell rung"
  notified | grep -q '^Звонки не подаются' && fail "notified that the bells are off"
}

# --- SHORT0, SHORT100, SHORT2000: a timetable cut short -------------------------------
short() {  # BYTES
  local bytes=$1 before
  head -c "$bytes" "$work/Vremena.dat" >Vremena.dat
  before=$(md5sum <Vremena.dat)
  start_bus || return
  launch 07:50:00 "" --simulate
  up || return
  if ((bytes)); then
    approach 07:59:55
    until_time 08:00:11
    wait_for_line "$journal" "звонок окончен" 15
  else
    # Nothing to ring: the program may well hold its start-up box open.
    near 07:59:55
    until_time 08:00:02
  fi
  stop
  [[ $(md5sum <Vremena.dat) == "$before" ]] || fail "Vremena.dat was changed"
  if ((bytes == 0)); then
    has "звонки не подаются: .*Vremena\.dat" || fail "the journal does not say that the bells are off, and why"
    [[ -z $(rises) ]] || fail "the line went high"
    notified | grep -q '^Звонки не подаются' || fail "the bells being off is not notified"
  else
    has "звонок: Понедельник, урок 1, начало (08:00:00), порт \$378" || fail "08:00:00 is not rung"
    lines | grep -a -v '^[0-9:.]* запуск: ' | grep -aq 'Vremena\.dat' || fail "the journal does not say what was missing"
  fi
  summary
}
short0() { short 0; }
short100() { short 100; }
short2000() { short 2000; }

# --- NOPORT: no port answers ----------------------------------------------------------
noport() {
  present=
  start_bus || return
  launch 07:50:00 "" --simulate=none
  up || return
  approach 07:59:55
  until_time 08:00:01
  wait_for_line "$journal" "звонок не подан: Понедельник, урок 1, начало (.*08:00:00)[^—]* — ." 15 ||
    fail "08:00:00 is not journalled as not rung with its reason"
  stop
  has "звонки не подаются: ." || fail "the journal does not say that the bells are off"
  notified | grep -q '^Звонки не подаются' || fail "the bells being off is not notified"
  summary
  grep -qx 'Не подано: [1-9]' summary.txt || fail "summary: no bell not rung"
}

# --- MANUAL: manual mode left on over two bells --------------------------------------
manual() {
  start_bus && start_window || return
  click_client 148 531  # "Ручной режим"
  wait_for_line "$journal" "режим: ручной" 10 || fail "manual mode is not journalled"
  approach 07:59:55
  until_time 08:00:16
  wait_for_line "$journal" "пропущен звонок: Понедельник, урок 2, начало (.*08:00:15)" 10
  stop
  [[ $(lines | grep -a -c 'пропущен звонок: .* — ручной режим') -eq 2 ]] || fail "not both bells missed for manual mode"
  [[ -z $(rises) ]] || fail "the line went high"
  [[ $(notified | grep -c '^Ручной режим') -eq 1 ]] || fail "not one manual-mode notification"
  notified | grep -q '^Ручной режим.* | .*08:00' || fail "the notification does not name 08:00"
  summary
  grep -qx 'Пропущено: 2' summary.txt || fail "summary: not two bells missed"
}

# --- KEY: a stray key in the port box ---------------------------------------------------
key() {
  start_bus && start_window || return
  # The port box has the focus at start; the key goes to the focused window.
  DISPLAY=$display xdotool windowfocus --sync "$window" key 7
  approach 07:59:55
  until_time 08:00:11
  wait_for_line "$journal" "звонок окончен" 15
  stop
  rises | grep -q '^08:00:00\.[0-9]* [$]378$' || fail "08:00:00 did not ring on \$378"
  ! rises | grep -qv ' [$]378$' || fail "a bell on another port: $(rises | tr '\n' ' ')"
  has "звонок: Понедельник, урок 1, начало (08:00:00), порт \$378" || fail "08:00:00 is not journalled on \$378"
  summary
}

# --- STEP: the clock set forward over a bell ------------------------------------------
step() {
  start_bus || return
  launch 07:50:00 "" --simulate
  up || return
  near 08:00:05  # straight from the start, over 08:00:00
  wait_for_line "$journal" "пропущен звонок: Понедельник, урок 1, начало (.*08:00:00)" 15 ||
    fail "08:00:00 is not listed as missed"
  until_time 08:00:26
  wait_for_line "$journal" "08:00:2.* звонок окончен" 15
  stop
  has "пропущен звонок: Понедельник, урок 1, начало (.*08:00:00) — часы переведены вперёд на " ||
    fail "the step is not the missed bell's cause"
  [[ $(rises) == "08:00:15."* ]] || fail "not 08:00:15 alone rang: $(rises | tr '\n' ' ')"
  notified | grep -q '^Звонок пропущен.*08:00:00' || fail "the missed bell is not notified"
  summary
  grep -qx 'Пропущено: 1' summary.txt && grep -qx 'Звонков подано: 1' summary.txt || fail "summary: one missed, one rung"
}

# --- STOP: the program stopped for 60 s over a bell --------------------------------------
stopped() {
  local at
  start_bus || return
  launch 08:01:00 "" --simulate
  up || return
  approach 08:09:40
  kill -STOP "$pid"
  at=$(faked_now)
  echo "stopped at $at for 60 s" >>notes.txt
  [[ $at < 08:09:59 ]] || fail "stopped too late for the bell, at $at"
  until_time "$(faked_now 60)"
  kill -CONT "$pid"
  wait_for_line "$journal" "пропущен звонок: Понедельник, урок 5, начало (.*08:10:00)" 15 ||
    fail "08:10:00 is not listed as missed"
  stop
  has "пропущен звонок: Понедельник, урок 5, начало (.*08:10:00) — компьютер спал или программа стояла [0-9]*,[0-9] с" ||
    fail "the stop is not the missed bell's cause"
  [[ -z $(rises) ]] || fail "the line went high"
  notified | grep -q '^Звонок пропущен.*08:10:00' || fail "the missed bell is not notified"
  summary
  grep -qx 'Пропущено: 1' summary.txt || fail "summary: not one bell missed"
}

# --- DISK: the journal's disk full over three bells, then freed ---------------------------
disk() {
  mkdir disk
  if ! mount -t tmpfs -o size=16k,mode=0755 tilora-journal disk 2>mount.err; then
    echo "skipped: no tmpfs can be mounted here ($(head -n 1 mount.err))" >notes.txt
    return
  fi
  journal=disk/journal.log
  # Friday's journal, 25 bytes short of its first page: the first line Monday
  # writes is cut after its stamp and the first byte of its first letter. Then
  # a filler takes every other page.
  perl -e '
    my @l = ("2026-12-11 07:50:00.100 запуск: Тилора, связь с портом: имитация, порты: \$378\n");
    for my $h (8 .. 14) {
      push @l, sprintf("2026-12-11 %02d:00:00.004 звонок: Пятница, урок %d, начало (%02d:00:00), порт \$378\n", $h, $h - 7, $h),
               sprintf("2026-12-11 %02d:00:10.005 звонок окончен\n", $h);
    }
    my $end = "2026-12-11 15:00:00.000 завершение: окно закрыто\n";
    my $pad = "2026-12-11 07:50:00.200 окно с предупреждением: Строки файла Kalendar.txt не удалось прочитать (они не действуют): строка 1: неверная дата «»\n";
    my $size = 0; $size += length for @l, $end, $pad;
    $pad =~ s/«»/"«" . "0" x (4096 - 25 - $size) . "»"/e;
    print $l[0], $pad, @l[1 .. $#l], $end;
  ' >"$journal"
  dd if=/dev/zero of=disk/filler bs=4096 2>/dev/null
  start_bus || return
  launch 07:50:00 "" --simulate
  wait_for_line port.log "write \$378 0 0" 60 || fail "the program did not start"
  near 07:59:55
  # Freed once the third bell's pulse has ended.
  wait_for_line port.log "08:00:[34][0-9].* write \$378 0 0" 60 || fail "no third bell"
  rm disk/filler
  echo "the disk freed at $(faked_now)" >>notes.txt
  until_time 08:00:56
  wait_for_line "$journal" "урок 4, начало" 15 && wait_for_line "$journal" "08:00:5.* звонок окончен" 15
  stop
  summary
  [[ $(rises | wc -l) -eq 4 ]] || fail "not four bells on the port log: $(rises | tr '\n' ' ')"
  has "потеряно строк: [0-9]* (с $day 07:5[0-9]:[0-9.]* до $day 08:00:[34][0-9.]*)" || fail "the lost lines are not told"
  [[ $(lines | grep -a -o 'потеряно строк: [0-9]*' | cut -d' ' -f3) -ge 6 ]] 2>/dev/null || fail "fewer than six lines lost"
  [[ $(lines | grep -a -n 'потеряно строк' | head -n 1 | cut -d: -f1) -lt \
     $(lines | grep -a -n 'звонок: Понедельник, урок 4, начало' | head -n 1 | cut -d: -f1) ]] 2>/dev/null ||
    fail "the lost lines are not told first"
  # Every line has its own stamp: a cut line is never glued onto the next one
  # (the span of the lost lines, "(с … до …)", holds stamps of its own).
  perl -ne 'exit 1 if /(?<=.)(?<!с )(?<!до )\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} /' "$journal" ||
    fail "a line glued onto another"
  [[ $(LC_ALL=C grep -avcE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} .' "$journal") -le 1 ]] ||
    fail "more than one line without its stamp"
  notified | grep -q '^Журнал звонков не записывается' || fail "the journal's failure is not notified"
  notified | grep -q '^Журнал звонков снова записывается' || fail "the journal's return is not notified"
  # The failure is withdrawn when it heals: its return replaces it, or it is closed.
  awk -F'\t' '$2 == "notify" && $8 == "summary=Журнал звонков не записывается" { lost = substr($3, 4) }
              $2 == "notify" && $8 == "summary=Журнал звонков снова записывается" && $4 == "replaces=" lost { ok = 1 }
              $2 == "close" && $3 == "id=" lost { ok = 1 }
              END { exit !(lost != "" && ok) }' notifications.txt || fail "the journal's failure is not withdrawn"
  grep -q '^  08:00:45  Понедельник, урок 4, начало' summary.txt || fail "summary: 08:00:45 is not rung"
}

# --- CAL: a large calendar opened during a pulse --------------------------------------------
cal() {
  # Some 60 000 entries from the year 3000 on: valid, and never today.
  perl -e '
    use POSIX qw(strftime);
    my $t = 32503680000;  # 3000-01-01
    for my $i (0 .. 59999) {
      my $a = strftime("%Y-%m-%d", gmtime($t)); my $b = strftime("%Y-%m-%d", gmtime($t + ($i % 3) * 86400));
      printf "%s..%s %s # запись %d\n", $a, $b, $i % 2 ? "тихо" : "лист Среда", $i; $t += 4 * 86400;
    }' >Kalendar.txt
  start_bus && start_window || return
  approach 07:59:55
  # The menu is opened before the bell, and its first item taken during the pulse.
  DISPLAY=$display xdotool mousemove --window "$window" 20 10 click 1  # "Файл"
  wait_for_line "$journal" "звонок: Понедельник, урок 1, начало (08:00:00)" 15 || fail "08:00:00 is not rung"
  until_time 08:00:01
  DISPLAY=$display xdotool key Down Return  # "Календарь…"
  DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name '^Календарь' >/dev/null ||
    fail "the calendar did not open"
  echo "the calendar is open at $(faked_now)" >>notes.txt
  # The next bell rings while it is open.
  until_time 08:00:26
  wait_for_line "$journal" "08:00:2.* звонок окончен" 15
  stop
  local pulses
  pulses=$(changes | awk '$2 == "$378" && $3 == 255 { on = $1 } $2 == "$378" && $3 == 0 && on != "" {
    split(on, a, ":"); split($1, b, ":"); printf "%.3f\n", (b[1] - a[1]) * 3600 + (b[2] - a[2]) * 60 + b[3] - a[3]; on = "" }')
  awk 'NF { n++; if ($1 < 9.9 || $1 >= 11) bad = 1 } END { exit bad || n != 2 }' <<<"$pulses" ||
    fail "not two pulses of ten seconds: $(tr '\n' ' ' <<<"$pulses")"
  # Whole pulses; an end the window could tell only late says when the line went low.
  [[ $(lines | grep -a -c '^[0-9:.]* звонок окончен\( в [0-9:]*\)\?$') -eq 2 ]] ||
    fail "the pulses' ends are not journalled as whole pulses"
  summary
}

# --- the cases, side by side -------------------------------------------------------------
run_case STOP in_folder stopped  # the longest first
run_case DISK in_folder disk
run_case RO in_folder ro
run_case SHORT0 in_folder short0
run_case SHORT100 in_folder short100
run_case SHORT2000 in_folder short2000
run_case NOPORT in_folder noport
run_case STEP in_folder step
if ((have_x)); then
  run_case MANUAL in_folder manual
  run_case KEY in_folder key
  run_case CAL in_folder cal
else
  echo "note: MANUAL, KEY and CAL skipped (Xvfb or xdotool missing)"
fi
wait
# --- the table -----------------------------------------------------------------------------------
failures=0
# shellcheck disable=SC2034  # tally_case adds to it
passes=0
failed=()
for name in "${cases[@]}"; do
  before=$failures
  echo "==== $name"
  cat "$work/out/$name.txt"
  tally_case "$name"
  ((failures == before)) || failed+=("$name")
done
echo
printf '%-9s | %-4s | %-34s | %-40s | %-40s | %s\n' case "" "port: rises" "journal: bells" "tilora-lpt journal" notifications
for name in "${cases[@]}"; do cat "$work/out/$name.row" 2>/dev/null || echo "$name | did not finish"; done
if ((failures)); then
  echo "accounting cases: $failures failed (${failed[*]}), in ${SECONDS} s"
  exit 1
fi
echo "accounting cases: passed, in ${SECONDS} s"
