#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
# The tests that keep the processors busy (label "busy": virtual machines, Wine,
# compilers) run first, two processors wide (one on a one-processor machine):
# the two virtual machines, one emulated processor each, side by side, and the
# rest alone. Then every other test, three per processor, since most of the long
# ones wait (on a faked clock, a sound server). So a test that measures time
# never runs beside a busy one (tests/CMakeLists.txt says which are which).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
status=0
ctest --test-dir build --output-on-failure --timeout 1500 -L busy -j "$(( $(nproc) < 2 ? 1 : 2 ))" || status=1
ctest --test-dir build --output-on-failure --timeout 1500 -LE busy -j "$(( $(nproc) * 3 ))" || status=1
exit "$status"
