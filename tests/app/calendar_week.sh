#!/usr/bin/env bash
# The built program under a faked wall clock (libfaketime), one school week of the
# calendar as the port log saw it: Monday 14 to Sunday 20 December 2026, with
# Wednesday a holiday and Saturday worked as a Monday. Each day is one run, all
# seven at once, from 07:59:40 to about 08:00:47 of that day:
#   - Monday to Friday ring row 1 at 08:00:00; Saturday's own row 1 is at 08:00:30,
#     so a Saturday that follows Monday's sheet rings at 08:00:00 instead;
#   - the custom sheet's row 1 is ticked for 08:00:00, and Sunday stays silent;
#   - Wednesday, "тихо", stays silent.
# Prints each day's writes after start-up (the writes of one second with the same
# value as one line with a count).
# Exit 77 (skipped) when libfaketime is not installed.
set -euo pipefail
program=$(realpath "$1")
faketime_lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
if [[ ! -e $faketime_lib ]]; then
  echo "skipped: $faketime_lib is missing (Debian package faketime)"
  exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

days=(2026-12-14 2026-12-15 2026-12-16 2026-12-17 2026-12-18 2026-12-19 2026-12-20)
names=(Пн Вт Ср Чт Пт Сб Вс)
# The changes of each day's line as "time value", or none.
expected=("08:00:00 255|08:00:10 0" "08:00:00 255|08:00:10 0" "" "08:00:00 255|08:00:10 0"
  "08:00:00 255|08:00:10 0" "08:00:00 255|08:00:10 0" "")

for i in "${!days[@]}"; do
  dir=$work/${days[$i]}
  mkdir "$dir"
  # Row 1 of every sheet switched on: 08:00:00-08:45:00, Saturday's 08:00:30-09:45:00.
  perl -e '
    sub at { 39715 + ($_[0] * 3600 + $_[1] * 60 + $_[2]) / 86400 }
    my $off = pack("d<d<C", 39715, 39715, 0) . "\0" x 7;
    for my $sheet (0 .. 6) {
      my ($start, $end) = $sheet == 5 ? (at(8, 0, 30), at(9, 45, 0)) : (at(8, 0, 0), at(8, 45, 0));
      print pack("d<d<C", $start, $end, 1) . "\0" x 7 . $off x 17;
    }' >"$dir/Vremena.dat"
  cat >"$dir/Kalendar.txt" <<'EOF'
# неделя для проверки
2026-12-16 тихо # праздник
2026-12-19 лист Понедельник # рабочая суббота
EOF
  (
    cd "$dir"
    LD_PRELOAD=$faketime_lib FAKETIME="@${days[$i]} 07:59:40" FAKETIME_DONT_FAKE_MONOTONIC=1 \
      exec "$program" --simulate --port-log port.log >stdout.txt 2>stderr.txt
  ) &
  pids+=($!)
done

sleep 67  # to about 08:00:47 of each day
for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || fail "a run ended with status $status"
done
pids=()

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
  [[ $actual == "${expected[$i]}" ]] || fail "${days[$i]}: bell writes '$actual', expected '${expected[$i]}'"
  grep -q ' 08:00:3[0-9]\.[0-9]* write \$378 0 255$' "$log" && fail "${days[$i]}: Saturday's own sheet rang"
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
