#!/usr/bin/env bash
# Bell onset over a faked morning of 30 bells, black-box under libfaketime: the
# milliseconds from the start of each bell's second to its first write in the
# port log, as median and worst; with the pulse lengths of the bells that ring
# alone. Bells 2 s apart (rows 1..15 of Monday, start and end) so the run takes a
# minute: each second's first 255 write is that bell's onset.
# Usage: onset.sh TILORA
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen FAKETIME_DONT_FAKE_MONOTONIC=1
perl -e '
  sub t { 39715 + (8 * 3600 + $_[0]) / 86400 }
  sub row { pack("d<d<C", $_[0], $_[1], $_[2]) . "\0" x 7 }
  my $off = row(39715, 39715, 0);
  print map({ row(t(4 * $_), t(4 * $_ + 2), 1) } 0 .. 14), $off x 3, $off x 108;' >Vremena.dat
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME="@2026-12-14 07:59:45" \
  timeout -s TERM 90 "$program" --simulate --port-log port.log 2>/dev/null || true
awk '
  function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
  $4 == "$378" && $3 == "write" && $6 == 255 { s = substr($2, 1, 8); if (!(s in seen)) { seen[s] = 1
    t = ms($2); print t - int(t / 1000) * 1000 } }
' port.log | sort -n >onsets.txt
n=$(wc -l <onsets.txt)
echo "bells: $n, onset median $(sed -n "$(((n + 1) / 2))p" onsets.txt) ms, worst $(tail -n 1 onsets.txt) ms" \
  "(distribution: $(sort -n onsets.txt | uniq -c | awk '{ printf "%s ms x%s  ", $2, $1 }'))"
