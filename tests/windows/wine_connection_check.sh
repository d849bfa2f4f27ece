#!/usr/bin/env bash
# Cross-builds the Windows console check of the port connection and runs it in
# one fresh, private Wine prefix, where no driver file lies beside the program
# and no driver service exists yet: twice in a row as the window program runs
# (never destroying its connection), then once more destroying it.
#
#   wine_connection_check.sh SOURCE_DIR CROSS_BUILD_DIR CMAKE GENERATOR [MAKE_PROGRAM]
#
# Exits 77 (skipped) when Wine or the cross compiler is missing.
set -euo pipefail

source_dir=$1
build_dir=$2
cmake=$3
generator=$4
make_program=${5:-}

source "$(dirname "${BASH_SOURCE[0]}")/wine_lib.sh"
cross_build "$source_dir" "$build_dir" "$cmake" "$generator" "$make_program" tilora-lpt-check
program="$build_dir/tilora-lpt-check.exe"

run_check() {
  local seconds=$1 output=$2
  shift 2
  local status=0
  in_wine "$seconds" "$program" "$@" >"$output.raw" 2>"$output.err" || status=$?
  tr -d '\r' <"$output.raw" >"$output"
  if ((status != 0)); then
    echo "wine exited with status $status (124: timed out after ${seconds}s)"
    cat "$output" "$output.err"
    exit 1
  fi
}

# Compares a run's output with the expected lines, each an extended regular
# expression for the whole line.
failures=0
expect_lines() {
  local name=$1 output=$2
  shift 2
  local expected=("$@") actual=()
  mapfile -t actual <"$output"
  echo "== $name"
  printf '%s\n' "${actual[@]}"
  local i ok=1
  ((${#actual[@]} == ${#expected[@]})) || ok=0
  for ((i = 0; ok && i < ${#expected[@]}; ++i)); do
    [[ "${actual[i]}" =~ ^${expected[i]}$ ]] || ok=0
  done
  if ((!ok)); then
    echo "-- $name: expected lines matching"
    printf '%s\n' "${expected[@]}"
    failures=$((failures + 1))
  fi
}

# Every run: the device is absent, so the service library is loaded and the
# manager opened; the start request fails (there is no driver file to load),
# yet counts as issued; the second open fails with "file not found", which
# stays the last-error code; the connection is not ready, so nothing is written.
common_head=('CreateFileA: fail 2' 'LoadLibraryA: ok' 'OpenSCManagerA: ok')
common_tail=('StartServiceA: fail [0-9]+' 'CloseServiceHandle: ok' 'CloseServiceHandle: ok' 'CreateFileA: fail 2'
  'family: NT' 'IsReady: false' 'LastError: 2' 'ServiceStarted: true' 'WritePort: false')

# The first start creates the prefix, which takes Wine a while.
run_check 300 "$work/first"
expect_lines "first run: the service is registered" "$work/first" \
  "${common_head[@]}" 'CreateServiceA: ok' "${common_tail[@]}"

# The service's values as the service manager keeps them, one "Name: value" a line.
service_values() {
  in_wine 60 reg query 'HKLM\System\CurrentControlSet\Services\lptwdmio' 2>/dev/null | tr -d '\r' |
    sed -nE 's/^ +([A-Za-z]+) +REG_[A-Z_]+ +(.*)$/\1: \2/p' || true
}

# What the service manager recorded: a demand-start kernel driver with normal
# error control, its image named beside the program (Wine shows / as drive Z:).
service_values >"$work/service"
echo "== the registered service"
cat "$work/service"
for line in 'DisplayName: LPT port direct access service' 'Type: 0x1' 'Start: 0x3' 'ErrorControl: 0x1' \
  "ImagePath: Z:${build_dir//\//\\}\\LPTWDMIO.SYS"; do
  grep -qxF -- "$line" "$work/service" || { echo "-- missing: $line"; failures=$((failures + 1)); }
done

# The first run left its service registered: registration now fails because it
# exists (1073), and the existing service is opened and started instead.
run_check 120 "$work/second"
expect_lines "second run: the existing service is opened" "$work/second" \
  "${common_head[@]}" 'CreateServiceA: fail 1073' 'OpenServiceA: ok' "${common_tail[@]}"

# Destruction, which the window program never reaches: the service is marked for
# removal and, as it is not running, goes at once; the library is released.
run_check 120 "$work/third" --destroy
expect_lines "third run, destroyed: the service is removed" "$work/third" \
  "${common_head[@]}" 'CreateServiceA: fail 1073' 'OpenServiceA: ok' "${common_tail[@]}" \
  'OpenSCManagerA: ok' 'OpenServiceA: ok' 'DeleteService: ok' 'CloseServiceHandle: ok' 'CloseServiceHandle: ok' \
  'FreeLibrary: ok'
service_values >"$work/removed"
[[ ! -s "$work/removed" ]] || { echo "-- the service is still registered:"; cat "$work/removed"; failures=$((failures + 1)); }

((failures == 0))
