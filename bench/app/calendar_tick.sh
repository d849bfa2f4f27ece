#!/usr/bin/env bash
# The tick's processor time with a small and a very large school calendar: a
# Kalendar.txt of 3 lines and one of about 20 MB (some 350 000 entries, none of them
# today, so a rule that looked through the lines would read every one of them).
# Each runs through tick_cpu.sh beside the bare 10 ms window; the share of one core
# is the program's processor seconds over the wall seconds, counted from 10 s after
# the start (TILORA_WARMUP), so that reading the file is left out. A calendar costs the
# tick nothing when both shares are the same.
# Usage: calendar_tick.sh TILORA BARE_TICK [SECONDS]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
program=$(realpath "$1")
bare=$(realpath "$2")
seconds=${3:-30}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%s\n' '2027-02-23 тихо # праздник' '2026-12-28..2027-01-08 тихо # зимние каникулы' \
  '2027-03-06 лист Понедельник' >"$work/small.txt"
python3 - "$work/large.txt" <<'PY'
import datetime, sys
# Entries from the year 3000 on: valid, and never today.
day = datetime.date(3000, 1, 1)
with open(sys.argv[1], "w", encoding="utf-8") as out:
    size = 0
    i = 0
    while size < 20 * 1024 * 1024:
        last = day + datetime.timedelta(days=i % 3)
        kind = "тихо" if i % 2 else "лист Среда"
        line = f"{day}..{last} {kind} # запись {i}\n"
        out.write(line)
        size += len(line.encode())
        day += datetime.timedelta(days=4)
        i += 1
PY

for calendar in small large; do
  lines=$(wc -l <"$work/$calendar.txt")
  bytes=$(stat -c %s "$work/$calendar.txt")
  result=$(TILORA_CALENDAR="$work/$calendar.txt" TILORA_WARMUP=${TILORA_WARMUP:-10} bash "$here/tick_cpu.sh" "$program" "$bare" "$seconds")
  echo "Kalendar.txt of $lines lines, $bytes bytes: $(head -1 <<<"$result")"
  awk -v s="$seconds" '/^tilora:/ { printf "  tilora: %.1f %% of a core", 100 * $2 / s }
                       /^tilora:/ { for (i = 1; i <= NF; ++i) if ($i == "window:") printf ", bare window: %.1f %%\n", 100 * $(i + 1) / s }' <<<"$result"
done
