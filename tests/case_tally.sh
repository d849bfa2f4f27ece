# shellcheck shell=bash disable=SC2154  # $work, passes and failures are the sourcing script's
# Shared by the black-box tests that run their cases side by side (app_lib.sh,
# sound_lib.sh): each case writes one word a line to $work/out/NAME.tally, "pass"
# or "fail" per check and "done" once it has run to its end.

# Adds case NAME's checks to passes and failures; a case that did not run to its
# end is one failure more.
tally_case() {  # NAME
  local name=$1 word finished=0
  touch "$work/out/$name.tally"
  while read -r word; do
    case $word in
      pass) passes=$((passes + 1)) ;;
      fail) failures=$((failures + 1)) ;;
      done) finished=1 ;;
    esac
  done <"$work/out/$name.tally"
  ((finished)) || { echo "FAIL: case $name did not finish"; failures=$((failures + 1)); }
}
