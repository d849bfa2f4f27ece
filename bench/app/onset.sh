#!/usr/bin/env bash
# Bell onset and pulse length over a faked morning, black-box under libfaketime
# on the simulated port: the milliseconds from the start of each bell's second
# to its first write of 255 in the port log, and from that write to the 0 that
# ends its pulse, as median and worst.
#   cold: ten bells 12 s apart (rows 1..5 of Monday, start and end), each with
#         the line low before it: the onset that a bell really hears;
#   busy: thirty bells 2 s apart, most inside the pulse before them (the line
#         already high), as a measure of the tick alone.
# Usage: onset.sh TILORA [cold|busy]   (default cold; a run takes two minutes)
set -euo pipefail
program=$(realpath "$1")
mode=${2:-cold}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QT_QPA_PLATFORM=offscreen FAKETIME_DONT_FAKE_MONOTONIC=1
case $mode in
  cold) apart=24 rows=5 seconds=140 ;;
  busy) apart=4 rows=15 seconds=90 ;;
  *) echo "usage: $0 TILORA [cold|busy]" >&2; exit 2 ;;
esac
perl -e '
  my ($apart, $rows) = @ARGV;
  sub t { 39715 + (8 * 3600 + $_[0]) / 86400 }
  sub row { pack("d<d<C", $_[0], $_[1], $_[2]) . "\0" x 7 }
  my $off = row(39715, 39715, 0);
  print map({ row(t($apart * $_), t($apart * $_ + $apart / 2), 1) } 0 .. $rows - 1), $off x (18 - $rows),
        $off x 108;' "$apart" "$rows" >Vremena.dat
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1 FAKETIME="@2026-12-14 07:59:45" \
  timeout -s TERM "$seconds" "$program" --simulate --port-log port.log 2>/dev/null || true
awk '
  function ms(t) { split(t, p, ":"); return (p[1] * 3600 + p[2] * 60 + p[3]) * 1000 }
  $4 != "$378" || $3 != "write" { next }
  $6 == 255 { s = substr($2, 1, 8); if (!(s in seen)) { seen[s] = 1; t = ms($2); print "onset", t - int(t / 1000) * 1000 }
              if (!high) { high = 1; start = ms($2) } }
  $6 == 0 && high { high = 0; print "pulse", ms($2) - start }
' port.log >measured.txt
summary() {
  local what=$1 values
  values=$(awk -v w="$what" '$1 == w { print $2 }' measured.txt | sort -n)
  local n
  n=$(grep -c . <<<"$values" || true)
  [[ $n -gt 0 ]] || { echo "$what: none"; return; }
  echo "$what: $n, median $(sed -n "$(((n + 1) / 2))p" <<<"$values") ms, worst $(tail -n 1 <<<"$values") ms" \
    "(best $(head -n 1 <<<"$values") ms)"
}
echo "$mode bells, load $(cut -d' ' -f1 /proc/loadavg) on $(nproc) cores"
summary onset
summary pulse
