#!/usr/bin/env bash
# The user units at run time, under a real systemd user manager (systemd --user)
# of the test's own, in a private mount namespace that makes it believe the
# machine was booted with systemd (a tmpfs over /run/systemd in that namespace
# only), with the units installed in a temporary XDG_CONFIG_HOME and a drop-in
# that runs the built programs headless on an LCUS relay board at a path that
# does not exist yet.
#   - the board missing: the unit ends failed with status 75 (no restart two
#     seconds later), and tilora-retry.service is waiting;
#   - the board appears (a pty standing in for it): the retry starts the unit
#     again, it runs, and says that the bells ring again;
#   - a crash (SIGSEGV): restarted two seconds later;
#   - the display goes away (its own Xvfb, ended): the unit ends inactive with
#     status 1, without a restart and without a retry;
#   - a start that fails at once: restarted until the start limit gives up,
#     the unit failed (start-limit-hit), and the retry's start let through;
#   - the menu entry's command: starts the unit that does not run, brings up
#     the one that does (SIGUSR1, no second copy, no restart), and without a
#     user manager starts the program in the unit's folder, not in $HOME;
#   - the package's maintainer scripts: removal in the middle of a bell (under a
#     faked clock) ends the unit and a copy started by hand, and the board is
#     off; an upgrade restarts the running unit; a purge removes the enable
#     links to the package's units and no other.
# The retry waits 60 s in the package; a drop-in here shortens it to 3 s (and
# the start limit's window and restart delay with it, in proportion).
#
#   unit_runtime.sh TILORA TILORA_LPT PTY_RECORDER UNIT RETRY_UNIT MAINTAINER_SCRIPTS_DIR MENU_COMMAND
#
# Only where the machine was not booted with systemd (a container): the manager
# runs in a cgroup and a mount namespace of the test's own, so nothing of the
# machine's own processes is touched.
#
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no systemd, no unshare,
# no Xvfb, booted with systemd, or no namespaces or cgroups to be had).
set -uo pipefail

if [[ ${1:-} != --inside ]]; then
  [[ $(id -u) -eq 0 ]] || { echo "SKIP: needs root for a private mount namespace"; exit 77; }
  for need in unshare systemctl Xvfb; do
    command -v "$need" >/dev/null || { echo "SKIP: $need is not installed"; exit 77; }
  done
  [[ -x /lib/systemd/systemd ]] || { echo "SKIP: systemd is not installed"; exit 77; }
  [[ ! -d /run/systemd/system ]] || { echo "SKIP: booted with systemd; this test runs only where it is not"; exit 77; }
  # A starting manager moves every process of its cgroup into its init.scope: a
  # cgroup of the test's own in each hierarchy systemd uses (none has a
  # controller), seen as the root through a cgroup namespace, keeps the move to
  # the test's own processes. Removed afterwards.
  groups=()
  mounts=()
  while IFS=: read -r _ controllers path; do
    case $controllers in
      '') mount=$(findmnt -n -t cgroup2 -o TARGET | head -n 1) ;;
      name=systemd) mount=$(findmnt -n -t cgroup -O name=systemd -o TARGET | head -n 1) ;;
      *) continue ;;
    esac
    [[ -n $mount ]] && groups+=("$mount${path%/}/tilora-units-$$") && mounts+=("$mount@$mount${path%/}/tilora-units-$$")
  done </proc/self/cgroup
  [[ ${#groups[@]} -gt 0 ]] || { echo "SKIP: no cgroup hierarchy for a user manager"; exit 77; }
  mkdir "${groups[@]}" || { echo "SKIP: cannot make a cgroup of the test's own"; exit 77; }
  (
    for group in "${groups[@]}"; do echo "$BASHPID" >"$group/cgroup.procs" || exit 77; done
    export TILORA_TEST_CGROUP_MOUNTS="${mounts[*]}"
    exec unshare --cgroup --mount --propagation private bash "$0" --inside "$@"
  )
  status=$?
  for group in "${groups[@]}"; do
    for _ in $(seq 50); do
      find "$group" -depth -type d -exec rmdir {} + 2>/dev/null
      [[ -d $group ]] || break
      sleep 0.1
    done
    [[ ! -d $group ]] || echo "note: $group is left behind"
  done
  exit "$status"
fi
shift
program=$(realpath "$1")
tool=$(realpath "$2")
recorder=$(realpath "$3")
unit=$(realpath "$4")
retry=$(realpath "$5")
scripts=$(realpath "$6")
menu=$(realpath "$7")

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-units.XXXXXX")
# A copy of its own: the checks and the package's scripts find this test's
# programs by their file, never those of another test running beside it.
cp "$program" "$work/tilora"
program=$work/tilora
manager_pid=
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [[ -n $manager_pid ]]; then
    kill -TERM "$manager_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$manager_pid" 2>/dev/null || true
  fi
  umount /run/systemd /run/user /root 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

# The test's own cgroups bound over the hierarchies' mount points, as a
# container does: the manager, which sees its cgroup as the root through the
# namespace, finds nothing else there.
for entry in $TILORA_TEST_CGROUP_MOUNTS; do
  target=${entry%%@*}
  group=${entry#*@}
  mount --bind "$group" "$target" || { echo "SKIP: cannot bind $group"; exit 77; }
  ! grep -qx 1 "$target/cgroup.procs" || { echo "SKIP: $target is not the test's own"; exit 77; }
done
mount -t tmpfs tmpfs /run/systemd && mkdir /run/systemd/system || { echo "SKIP: cannot mount over /run/systemd"; exit 77; }
# The manager's runtime folder where the maintainer scripts look for it.
[[ -d /run/user ]] || mkdir /run/user
mount -t tmpfs tmpfs /run/user && mkdir -m 700 /run/user/0 || { echo "SKIP: cannot mount over /run/user"; exit 77; }
units=$work/config/systemd/user
mkdir -p "$units/tilora.service.d" "$units/tilora-retry.service.d" "$work/school"
export HOME=$work XDG_RUNTIME_DIR=/run/user/0 XDG_CONFIG_HOME=$work/config
unset DBUS_SESSION_BUS_ADDRESS INVOCATION_ID JOURNAL_STREAM

sed "s|=/usr/bin/tilora|=${program%/tilora}/tilora|" "$unit" >"$units/tilora.service"
cp "$retry" "$units/tilora-retry.service"
board=$work/board
cat >"$units/tilora.service.d/test.conf" <<CONF
[Service]
WorkingDirectory=$work/school
Environment=QT_QPA_PLATFORM=offscreen
ExecStart=
ExecStart=$program --journal journal.log --relay lcus:$board
ExecStopPost=
ExecStopPost=$tool off --relay lcus:$board
CONF
cat >"$units/tilora-retry.service.d/test.conf" <<CONF
[Service]
ExecStart=
ExecStart=/usr/bin/sleep 3
ExecStart=/usr/bin/systemctl --user --no-block start tilora.service
CONF

/lib/systemd/systemd --user --log-target=console --log-level=info >"$work/manager.log" 2>&1 &
manager_pid=$!
for _ in $(seq 100); do [[ -S $XDG_RUNTIME_DIR/systemd/private ]] && break; sleep 0.1; done
[[ -S $XDG_RUNTIME_DIR/systemd/private ]] || { echo "SKIP: the user manager did not start"; cat "$work/manager.log"; exit 77; }

show() { systemctl --user show -P "$2" "$1"; }
# Waits until UNIT's PROPERTY reads VALUE, at most SECONDS; false otherwise.
wait_for() {
  local unit=$1 property=$2 value=$3 seconds=$4
  for _ in $(seq $((seconds * 10))); do
    [[ $(show "$unit" "$property") == "$value" ]] && return 0
    sleep 0.1
  done
  return 1
}
journal() { cat "$work/school/journal.log" 2>/dev/null; }

# 1. No board: failed with status 75, and a retry waiting.
systemctl --user start tilora.service
check "no board: the unit ends failed" wait_for tilora.service ActiveState failed 20
status=$(systemctl --user status tilora.service 2>&1)
echo "$status" | sed -n '1,5p'
check "no board: status 75 (got $(show tilora.service ExecMainStatus))" test "$(show tilora.service ExecMainStatus)" = 75
check "no board: 'systemctl --user status' says failed" grep -q 'Active: failed' <<<"$status"
check "no board: no quick restart" test "$(show tilora.service NRestarts)" = 0
check "no board: the journal says why" grep -q 'звонки не подаются: .*код = 2' <(journal)
check "no board: the retry is on its way" wait_for tilora-retry.service ActiveState activating 10

# 2. The board appears: the retry starts the unit, and it runs.
coproc RECORDER { exec "$recorder" "$work/pty.log" 120; }
pids+=("$RECORDER_PID")
read -r -t 10 tty <&"${RECORDER[0]}" || { echo "FAIL: the pty recorder did not start"; exit 1; }
ln -s "$tty" "$board"
check "board there: the retry starts the unit and it runs" wait_for tilora.service SubState running 30
check "board there: it stays up" wait_for tilora.service ActiveState active 5
for _ in $(seq 100); do grep -q 'связь с портом есть' <(journal) && break; sleep 0.1; done
check "board there: the journal says the bells ring again" grep -q 'связь с портом есть: звонки снова подаются' <(journal)
tries=$(grep -c 'звонки не подаются' <(journal))
echo "  failed starts before the board came: $tries"

# 3. A crash: restarted two seconds later.
pid=$(show tilora.service MainPID)
kill -SEGV "$pid"
check "crash: restarted" wait_for tilora.service NRestarts 1 20
check "crash: running again" wait_for tilora.service SubState running 20
systemctl --user stop tilora.service
check "stop: inactive, no retry" test "$(show tilora-retry.service ActiveState)" = inactive

# 4. The display goes away: no failure, no restart, no retry. (Drop-ins apply in
# the order of their names: this one after test.conf.)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
pids+=("$xvfb_pid")
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
# How the program ended, as systemd tells ExecStopPost= (an inactive unit's own
# record is gone once systemd unloads it).
cat >"$units/tilora.service.d/x-display.conf" <<CONF
[Service]
Environment=QT_QPA_PLATFORM=xcb DISPLAY=:$(cat "$work/display")
ExecStopPost=/bin/sh -c 'echo "\$EXIT_CODE \$EXIT_STATUS \$SERVICE_RESULT" >>$work/ends'
CONF
systemctl --user daemon-reload
systemctl --user reset-failed
# The display is taken away only once this start's own start line is there: the
# program writes it after its connection to the X server stands. (A start line
# of an earlier start does not count: "running" means only that the process was
# made, and an X server that goes before the program reaches it is another end,
# Qt's abort.)
starts=$(grep -c '^.\{24\}запуск' <(journal))
started() { [[ $(grep -c '^.\{24\}запуск' <(journal)) -gt $starts ]]; }
systemctl --user start tilora.service
check "display: running on the X server" wait_for tilora.service SubState running 20
for _ in $(seq 200); do started && break; sleep 0.1; done
check "display: the program is up (its start line)" started
kill -TERM "$xvfb_pid"
check "display gone: the unit ends inactive, not failed" wait_for tilora.service ActiveState inactive 20
check "display gone: exited 1, a success (got $(tail -n 1 "$work/ends" 2>/dev/null))" \
  test "$(tail -n 1 "$work/ends" 2>/dev/null)" = "exited 1 success"
# A restart would come two seconds later, a retry three: neither within six.
! wait_for tilora.service ActiveState active 6
check "display gone: not restarted" test $? -eq 0
check "display gone: no retry" test "$(show tilora-retry.service ActiveState)" = inactive

# --- what follows checks the package's own commands on the same manager ---
# Waits until COMMAND succeeds, at most SECONDS; false otherwise.
wait_until() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The ids of the processes that run the built program, one a line.
program_processes() {
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    [[ $(readlink "$exe" 2>/dev/null) == "$program" ]] || continue
    pid=${exe#/proc/}
    echo "${pid%/exe}"
  done
}
no_program_left() { [[ -z $(program_processes) ]]; }
lines_in() { grep -c '' "$1" 2>/dev/null || echo 0; }

# The maintainer scripts and the menu's command as the package has them, but
# naming the built program. As root, tilora-lpt off (and the program without
# a board) would reach the I/O ports of the machine that runs the test: the
# scripts' tilora-lpt is a stand-in that notes its calls, and the menu's
# program without a user manager runs on the simulated port.
mkdir "$work/package"
printf '#!/bin/sh\necho "$*" >>%s\n' "$work/lpt-calls" >"$work/package/tilora-lpt"
for script in prerm postinst postrm; do
  sed -e "s|^tilora=.*|tilora=$program|" -e "s|^tilora_lpt=.*|tilora_lpt=$work/package/tilora-lpt|" \
    "$scripts/$script" >"$work/package/$script"
done
sed "s|exec /usr/bin/tilora |exec $program --simulate |" "$menu" >"$work/package/tilora-menu"
chmod 755 "$work/package"/*
rm -f "$units/tilora.service.d/x-display.conf"

# 5. A start that fails at once (a bad option, status 2): restarted until five
# starts within the window, then failed; the retry's start, after the window,
# is let through. (The window, the restart delay and the retry's wait scaled
# down as the package's are to each other: the wait no shorter than the window.)
cat >"$units/tilora.service.d/y-limit.conf" <<CONF
[Unit]
StartLimitIntervalSec=10
[Service]
RestartSec=0.2
ExecStartPre=/bin/sh -c 'echo >>$work/starts'
ExecStart=
ExecStart=$program --no-such-option
CONF
cat >"$units/tilora-retry.service.d/y-limit.conf" <<CONF
[Service]
ExecStart=
ExecStart=/usr/bin/sleep 10
ExecStart=/usr/bin/systemctl --user --no-block start tilora.service
CONF
systemctl --user daemon-reload
systemctl --user reset-failed
systemctl --user start tilora.service 2>/dev/null
# (After a refused restart systemd 252 keeps the last run's result, exit-code.)
check "failing at once: the start limit gives up, the unit failed" wait_for tilora.service ActiveState failed 20
check "failing at once: five starts before that (got $(lines_in "$work/starts"))" test "$(lines_in "$work/starts")" = 5
check "failing at once: the retry is on its way" wait_for tilora-retry.service ActiveState activating 10
more_starts() { (($(lines_in "$work/starts") > 5)); }
check "failing at once: the retry's start is let through" wait_until 30 more_starts
systemctl --user stop tilora.service tilora-retry.service
# A stop that meets a start failing ends the unit failed, and its OnFailure=
# starts the retry once more: that one is stopped too.
systemctl --user stop tilora-retry.service
rm "$units/tilora.service.d/y-limit.conf" "$units/tilora-retry.service.d/y-limit.conf"
systemctl --user daemon-reload
systemctl --user reset-failed

# A fresh board for what follows (the first recorder's time may be up).
kill -TERM "${pids[0]}" 2>/dev/null
wait "${pids[0]}" 2>/dev/null
coproc BOARD { exec "$recorder" "$work/bell.log" 150; }
pids+=("$BOARD_PID")
read -r -t 10 tty <&"${BOARD[0]}" || { echo "FAIL: the pty recorder did not start"; exit 1; }
ln -sfn "$tty" "$board"
# Row 1 of every sheet rings at 08:00:00.
perl -e 'my $t = 39715 + 8 * 3600 / 86400; my $on = pack("d<d<C", $t, $t, 1) . "\0" x 7;
  my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7; print(($on . $off x 17) x 7);' >"$work/school/Vremena.dat"

# 6. The menu's command. The unit not running: it starts it.
starts=$(grep -c '^.\{24\}запуск' <(journal))
"$work/package/tilora-menu"
check "menu, unit stopped: it starts the unit" wait_for tilora.service SubState running 20
pid=$(show tilora.service MainPID)
# Running (its start line written, its signals in hand): the program is asked
# to come to the front; SIGUSR1 ends nothing.
wait_until 20 started
"$work/package/tilora-menu"
check "menu, unit running: the request is sent" test $? -eq 0
restarted() { [[ $(show tilora.service MainPID) != "$pid" || $(show tilora.service SubState) != running ]]; }
! wait_until 3 restarted
check "menu, unit running: the same copy runs on, no second one" test $? -eq 0 -a "$(program_processes)" = "$pid"
systemctl --user stop tilora.service
# No user manager: the program in the unit's folder under HOME, not in HOME.
mkdir -p "$work/home2" "$work/nomanager"
env -u XDG_CONFIG_HOME HOME="$work/home2" XDG_RUNTIME_DIR="$work/nomanager" QT_QPA_PLATFORM=offscreen \
  "$work/package/tilora-menu" >/dev/null 2>&1 &
menu_pid=$!
pids+=("$menu_pid")
check "menu, no user manager: the program starts in ~/.config/tilora" \
  wait_until 20 test -e "$work/home2/.config/tilora/Vremena.dat.lock"
check "menu, no user manager: it runs there" test "$(readlink "/proc/$menu_pid/cwd")" = "$work/home2/.config/tilora"
check "menu, no user manager: nothing made in HOME" test ! -e "$work/home2/Vremena.dat"
kill -TERM "$menu_pid"
wait "$menu_pid"

# 7. Removal in the middle of a bell: the unit's program under a clock that
# reaches 08:00:00 a few seconds after its start, and a copy started by hand in
# another folder.
faketime_lib=$(ls /usr/lib/*/faketime/libfaketimeMT.so.1 2>/dev/null | head -n 1)
if [[ -n $faketime_lib ]]; then
  offset=$(awk -v w="$(date -d '2026-12-14 07:59:47' +%s)" -v n="$(date +%s.%N)" 'BEGIN { printf "%+.3f", w - n }')
  cat >"$units/tilora.service.d/z-bell.conf" <<CONF
[Service]
Environment=LD_PRELOAD=$faketime_lib FAKETIME=$offset FAKETIME_DONT_FAKE_MONOTONIC=1
CONF
  systemctl --user daemon-reload
fi
starts=$(grep -c '^.\{24\}запуск' <(journal))
systemctl --user start tilora.service
mkdir "$work/hand"
(cd "$work/hand" && exec env QT_QPA_PLATFORM=offscreen "$program" --simulate >/dev/null 2>&1) &
pids+=("$!")
check "removal: the unit runs" wait_for tilora.service SubState running 20
if [[ -n $faketime_lib ]]; then
  check "removal: the bell is on at the board" wait_until 40 grep -q 'A0 01 01 A2' "$work/bell.log"
else
  echo "note: no libfaketime (Debian package faketime): the removal is not in the middle of a bell"
fi
started=$(date +%s.%N)
"$work/package/prerm" remove >"$work/prerm.out" 2>&1
check "removal: prerm exits 0" test $? -eq 0
echo "  prerm took $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s and said: $(cat "$work/prerm.out")"
check "removal: the unit is stopped" test "$(show tilora.service ActiveState)" = inactive
# (A retry stopped in its wait ends "failed", by the signal.)
retry_state=$(show tilora-retry.service ActiveState)
check "removal: no retry waits (got $retry_state)" test "$retry_state" = inactive -o "$retry_state" = failed
check "removal: no tilora is left (got: $(program_processes))" no_program_left
check "removal: the line lowered as root before and after the ends" test "$(cat "$work/lpt-calls")" = $'off\noff'
# The bytes the board received, four to a command: the last one is "off".
last_command=$(awk '{ for (i = 2; i <= NF; i++) b[++n] = $i } END { print b[n-3], b[n-2], b[n-1], b[n] }' "$work/bell.log")
check "removal: the board's last command is off (got $last_command)" test "$last_command" = 'A0 01 00 A1'
if [[ -n $faketime_lib ]]; then
  # "on" and the "off" after it, by the recorder's own clock: the bell was cut
  # short by the removal, not ended by its own ten seconds.
  pulse=$(awk '/A0 01 01 A2/ { on = $1 } on && /A0 01 00 A1/ { print $1 - on; exit }' "$work/bell.log")
  check "removal: the line went off within the bell ($pulse s after on)" awk -v p="$pulse" 'BEGIN { exit !(p != "" && p < 9.5) }'
  rm "$units/tilora.service.d/z-bell.conf"
  systemctl --user daemon-reload
fi
"$work/package/prerm" remove >"$work/prerm.out" 2>&1
check "removal again: exits 0 and says nothing" test $? -eq 0 -a ! -s "$work/prerm.out"
rm "$work/lpt-calls"

# 8. An upgrade: prerm leaves the unit running, postinst restarts it.
systemctl --user start tilora.service
check "upgrade: the unit runs" wait_for tilora.service SubState running 20
pid=$(show tilora.service MainPID)
"$work/package/prerm" upgrade 1.0.1 >/dev/null 2>&1
check "upgrade: prerm leaves it running" test "$(show tilora.service MainPID)" = "$pid"
"$work/package/postinst" configure 1.0.0 >"$work/postinst.out" 2>&1
check "upgrade: postinst exits 0" test $? -eq 0
check "upgrade: the unit runs a new process" test "$(show tilora.service SubState)" = running -a \
  "$(show tilora.service MainPID)" != "$pid"
systemctl --user stop tilora.service

# 9. Purge: the enable links to the package's units go, in each home (root's
# here, a tmpfs of this namespace over it) and in /etc; other links stay.
home=$(getent passwd 0 | cut -d: -f6)
if [[ -d $home && $home != / ]] && mount -t tmpfs tmpfs "$home"; then
  wants=$home/.config/systemd/user/graphical-session.target.wants
  mkdir -p "$wants" "$home/.config/systemd/user/default.target.wants"
  ln -s /usr/lib/systemd/user/tilora.service "$wants/tilora.service"
  ln -s /usr/lib/systemd/user/other.service "$wants/other.service"
  own=$home/.config/systemd/user/default.target.wants/tilora.service
  ln -s "$home/units/tilora.service" "$own"
  "$work/package/postrm" purge
  check "purge: postrm exits 0" test $? -eq 0
  check "purge: the enable link to the package's unit is gone" test ! -L "$wants/tilora.service"
  check "purge: another unit's link and a user's own tilora.service stay" test -L "$wants/other.service" -a -L "$own"
else
  echo "note: no home of root to stand in for: purge not checked"
fi
"$work/package/postrm" remove
check "postrm remove exits 0" test $? -eq 0
if [[ $failures -ne 0 ]]; then
  echo "--- manager log"; tail -n 40 "$work/manager.log"
  echo "--- journal"; journal
  exit 1
fi
echo "OK: the units at run time"
