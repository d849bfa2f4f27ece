#!/usr/bin/env bash
# The built program under a faked wall clock (libfaketime), one school week of the
# calendar as the port log saw it: Monday 14 to Sunday 20 December 2026, with
# Wednesday a holiday and Saturday worked as a Monday. Each day is one run, all
# seven at once, from 07:59:45 to 08:00:12 of that day:
#   - Monday to Friday ring row 1 at 08:00:00, and the line goes low at 08:00:10;
#     Saturday's own row 1 is at 08:00:11, so a Saturday that follows Monday's
#     sheet rings at 08:00:00 instead, and not at 08:00:11;
#   - the custom sheet's row 1 is ticked for 08:00:00, and Sunday stays silent;
#   - Wednesday, "тихо", stays silent.
# The runs start fifteen seconds before the bell: the bell-off timer counts from
# start-up, and its first firing would cut a bell of the first ten seconds short;
# seven start-ups at once on a busy machine have taken up to two seconds.
# Prints each day's writes after start-up (the writes of one second with the same
# value as one line with a count).
# Exit 77 (skipped) when libfaketime is not installed.
set -euo pipefail
# shellcheck source=app_lib.sh
source "$(dirname "$0")/app_lib.sh"
program=$(slow_start "$(realpath "$1")")
if [[ -z $faketime_lib ]]; then
  echo "skipped: libfaketime is missing (Debian package faketime)"
  exit 77
fi
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

days=(2026-12-14 2026-12-15 2026-12-16 2026-12-17 2026-12-18 2026-12-19 2026-12-20)
names=(Пн Вт Ср Чт Пт Сб Вс)
# The changes of each day's line as "time value", or none.
expected=("08:00:00 255|08:00:10 0" "08:00:00 255|08:00:10 0" "" "08:00:00 255|08:00:10 0"
  "08:00:00 255|08:00:10 0" "08:00:00 255|08:00:10 0" "")

pids=()
offsets=()
for i in "${!days[@]}"; do
  dir=$work/${days[$i]}
  mkdir "$dir"
  # Row 1 of every sheet switched on: 08:00:00-08:45:00, Saturday's 08:00:11-09:45:00.
  perl -e '
    sub at { 39715 + ($_[0] * 3600 + $_[1] * 60 + $_[2]) / 86400 }
    my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
    for my $sheet (0 .. 6) {
      my ($start, $end) = $sheet == 5 ? (at(8, 0, 11), at(9, 45, 0)) : (at(8, 0, 0), at(8, 45, 0));
      print pack("d<d<C", $start, $end, 1) . "\0" x 7 . $off x 17;
    }' >"$dir/Vremena.dat"
  cat >"$dir/Kalendar.txt" <<'EOF'
# неделя для проверки
2026-12-16 тихо # праздник
2026-12-19 лист Понедельник # рабочая суббота
EOF
done
# All seven start with their clocks held at 07:59:45 and, once every one is up
# (its start-up switch-off, the 49th line of its port log), run on together from
# one moment.
for i in "${!days[@]}"; do
  (
    cd "$work/${days[$i]}" && hold_clock "${days[$i]} 07:59:45"
    LD_PRELOAD=$faketime_lib FAKETIME_TIMESTAMP_FILE=$PWD/faketime.txt FAKETIME_NO_CACHE=1 \
      FAKETIME_DONT_FAKE_MONOTONIC=1 exec "$program" --simulate --port-log port.log >stdout.txt 2>stderr.txt
  ) &
  pids+=($!)
  track $!
done
for i in "${!days[@]}"; do
  wait_for_lines "$work/${days[$i]}/port.log" 49 "$startup_limit" || fail "${days[$i]}: the program did not start"
done
now=$(date +%s.%N)
for i in "${!days[@]}"; do
  offsets[i]=$(clock_offset "${days[$i]} 07:59:45" "$now")
  (cd "$work/${days[$i]}" && offset=${offsets[i]} && write_clock)
done

# Until every day's clock shows 08:00:12 (the seconds of all three bell times
# have passed on every one), at most 40 s.
for i in "${!days[@]}"; do
  wait_for_clock "${offsets[$i]}" "${days[$i]} 08:00:12.2" 40 || fail "${days[$i]}: the clock did not reach 08:00:12"
done
for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do
  wait_status "$pid" 20
  [[ $status == 0 ]] || fail "a run ended with status $status"
done

for i in "${!days[@]}"; do
  dir=$work/${days[$i]}
  log=$dir/port.log
  echo "${names[$i]} ${days[$i]}:"
  # After the start-up's probes and its switch-off (49 lines), the day's writes.
  tail -n +50 "$log" | awk '
    { key = substr($2, 1, 8) " " $3 " " $4 " " $5 " " $6 }
    key != last { if (count) print "  " first " x" count; first = $0; count = 0; last = key }
    { count++ }
    END { if (count) print "  " first " x" count }'
  [[ $(sed -n 49p "$log" | cut -d' ' -f3-) == 'write $378 0 0' ]] || fail "${days[$i]}: start-up did not switch off"
  grep -q '^'"${days[$i]}"' ' "$log" || fail "${days[$i]}: the log is not dated ${days[$i]}"
  # The changes of the line after start-up: the bell-off timer's start-up firing and
  # the exit write 0 to a line that is already low, and change nothing.
  actual=$(tail -n +50 "$log" | awk '
    BEGIN { line = 0 }
    $6 != line { printf "%s%s %s", (n++ ? "|" : ""), substr($2, 1, 8), $6; line = $6 }')
  [[ $actual == "${expected[$i]}" ]] ||
    fail "${days[$i]}: bell writes '$actual', expected '${expected[$i]}' (start-up switched off at $(sed -n 49p "$log" | cut -d' ' -f2))"
  grep -q ' 08:00:11\.[0-9]* write \$378 0 255$' "$log" && fail "${days[$i]}: Saturday's own sheet rang"
  cmp -s "$dir/Kalendar.txt" - <<'EOF' || fail "${days[$i]}: Kalendar.txt was changed"
# неделя для проверки
2026-12-16 тихо # праздник
2026-12-19 лист Понедельник # рабочая суббота
EOF
done

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "calendar week: 1 passed, 0 failed"
