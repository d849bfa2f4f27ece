#!/usr/bin/env bash
# Cross-builds the companion tilora-lpt.exe and runs it under Wine in a fresh,
# private prefix: the journal summary (the same bytes as the Linux build's),
# a ring on the simulated port cut short by Ctrl+C (Wine turns SIGINT into the
# console's CTRL_C_EVENT), read back from the port log, and the logon start
# switched on and off, read back from the registry by Wine's own reg, its
# command starting a stand-in for tilora.exe in the install folder.
#
#   wine_companion.sh SOURCE_DIR CROSS_BUILD_DIR LINUX_TILORA_LPT CMAKE GENERATOR [MAKE_PROGRAM]
#
# Exits 77 (skipped) when Wine or the cross compiler is missing.
set -euo pipefail

source_dir=$1
build_dir=$2
linux_tool=$3
cmake=$4
generator=$5
make_program=${6:-}

source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"
cross_build "$source_dir" "$build_dir" "$cmake" "$generator" "$make_program" tilora-lpt
ring_pid=""
trap '[[ -z "$ring_pid" ]] || kill "$ring_pid" 2>/dev/null || true; wine_clean_up' EXIT

# The install folder: the companion and, beside it, a stand-in for the window
# program that tells the folder it was started in. A blank in the folder's
# name, as in "Program Files".
folder="$work/Tilora school"
mkdir -p "$folder"
cp "$build_dir/tilora-lpt.exe" "$folder/"
compiler=$(command -v x86_64-w64-mingw32-gcc-posix || command -v x86_64-w64-mingw32-gcc)
"$compiler" -O2 -o "$folder/tilora.exe" "$(dirname "${BASH_SOURCE[0]}")/folder_probe.c"
program="$folder/tilora-lpt.exe"
cd "$work"

failures=0
fail() {
  echo "-- $*"
  failures=$((failures + 1))
}

# The first start creates the prefix, which takes Wine a while.
status=0
in_wine 300 "$program" --help >/dev/null 2>&1 || status=$?
((status == 0)) || { echo "wine: the first start ended with $status"; exit 1; }

echo "== journal summary"
cat >journal.log <<'JOURNAL'
2026-12-14 07:59:58.000 запуск: Тилора 1.0.0, связь с портом: драйвер, порты: $378
2026-12-14 08:00:00.004 звонок: Понедельник, урок 1, начало (08:00:00), порт $378
2026-12-14 08:00:04.504 звонок окончен досрочно, через 4,5 с
2026-12-14 08:45:00.002 звонок не подан: Понедельник, урок 1, конец (08:45:00) — порт не отвечает
2026-12-14 08:50:00.100 ошибка записи в порт $378
2026-12-14 09:00:00.000 завершение: окно закрыто
JOURNAL
in_wine 60 "$program" journal journal.log >summary.raw
tr -d '\r' <summary.raw >summary.txt
cat summary.txt
"$linux_tool" journal journal.log >summary.linux
cmp summary.txt summary.linux || fail "the summary differs from the Linux build's"

echo "== ring on the simulated port, ended by Ctrl+C"
in_wine 60 "$program" ring --simulate --seconds 30 --port-log port.log >ring.raw 2>&1 &
ring_pid=$!
for ((i = 0; i < 300; ++i)); do
  grep -q '0 255' port.log 2>/dev/null && break
  sleep 0.1
done
grep -q '0 255' port.log || fail "the line never went up"
# The Windows process itself: the child of timeout (wine execs into it).
windows_pid=$(pgrep -P "$(pgrep -P "$ring_pid" -x timeout || echo 0)" || true)
[[ -n "$windows_pid" ]] || windows_pid=$(pgrep -f "tilora-lpt.exe ring --simulate --seconds 30" | tail -1)
kill -INT "$windows_pid"
status=0
wait "$ring_pid" || status=$?
ring_pid=""
tr -d '\r' <ring.raw >ring.txt
cat ring.txt
echo "exit status $status"
((status == 130)) || fail "exit status $status, expected 130 (128 + SIGINT)"
diff <(printf '%s\n' '$378: линии данных подняты (255) на 30 с' '$378: прервано сигналом 2' \
  '$378: линии данных опущены (0)') ring.txt || fail "the ring's lines"
# The port's own record: the last two data writes are 255, then 0, well
# before the 30 s were up.
tr -d '\r' <port.log | grep -E ' write \$378 0 ' | tail -2 >writes.txt
cat writes.txt
mapfile -t writes <writes.txt
[[ ${#writes[@]} == 2 && ${writes[0]} == *' write $378 0 255' && ${writes[1]} == *' write $378 0 0' ]] ||
  fail "the port log does not end with the line raised and lowered"
seconds() { date -d "${1:0:23}" +%s.%N; }
held=$(echo "$(seconds "${writes[1]}") - $(seconds "${writes[0]}")" | bc)
echo "the line was high for $held s"
(($(echo "$held < 25" | bc))) || fail "the line stayed high for $held s"

echo "== autostart"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
in_wine 60 "$program" autostart on | tr -d '\r'
command=$(in_wine 60 reg query "$run_key" /v Tilora | tr -d '\r' | sed -nE 's/^ +Tilora +REG_SZ +(.*)$/\1/p')
echo "registry: $command"
windows_folder="Z:${folder//\//\\}"
[[ "$command" == "\"C:\\windows\\system32\\cmd.exe\" /d /c start \"\" /d \"$windows_folder\" \"$windows_folder\\tilora.exe\"" ]] ||
  fail "the Run value is not the start of tilora.exe in its folder"
# The logon's start of that command, from another folder: the stand-in runs in its own.
mkdir -p elsewhere
(cd elsewhere && in_wine 60 cmd /d /c start "" /d "$windows_folder" "$windows_folder\tilora.exe")
for ((i = 0; i < 100; ++i)); do
  [[ -s "$folder/started-in.txt" ]] && break
  sleep 0.1
done
started_in=$(tr -d '\r' <"$folder/started-in.txt" 2>/dev/null || true)
echo "tilora.exe started in: $started_in"
[[ "$started_in" == "$windows_folder" ]] || fail "tilora.exe did not start in its own folder"
in_wine 60 "$program" autostart off | tr -d '\r'
if in_wine 60 reg query "$run_key" /v Tilora >/dev/null 2>&1; then fail "the Run value is still there"; fi
status=$(in_wine 60 "$program" autostart status | tr -d '\r')
echo "$status"
[[ "$status" == "Автозапуск выключен." ]] || fail "status after off: $status"

((failures == 0))
