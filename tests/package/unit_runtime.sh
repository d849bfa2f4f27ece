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
#     status 1, without a restart and without a retry.
# The retry waits 60 s in the package; a drop-in here shortens it to 3 s.
#
#   unit_runtime.sh TILORA TILORA_LPT PTY_RECORDER UNIT RETRY_UNIT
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

work=$(mktemp -d "${TMPDIR:-/tmp}/tilora-units.XXXXXX")
manager_pid=
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [[ -n $manager_pid ]]; then
    kill -TERM "$manager_pid" 2>/dev/null
    for _ in $(seq 100); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$manager_pid" 2>/dev/null || true
  fi
  umount /run/systemd 2>/dev/null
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
mkdir -m 700 "$work/run"
units=$work/config/systemd/user
mkdir -p "$units/tilora.service.d" "$units/tilora-retry.service.d" "$work/school"
export HOME=$work XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config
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

if [[ $failures -ne 0 ]]; then
  echo "--- manager log"; tail -n 40 "$work/manager.log"
  echo "--- journal"; journal
  exit 1
fi
echo "OK: the units at run time"
