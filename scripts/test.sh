#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
# The tests run side by side, three per processor: most of the long ones wait
# (on a faked clock, a virtual machine, a sound server). tests/resources.json
# keeps the tests that measure time from running beside a test that keeps the
# processors busy (tests/CMakeLists.txt says which are which).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
jobs=$(( $(nproc) * 3 ))
ctest --test-dir build --output-on-failure --timeout 1500 -j "$jobs" --resource-spec-file "$PWD/tests/resources.json"
