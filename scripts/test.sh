#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#
# The tests that keep the processors busy (label "busy": virtual machines, Wine,
# compilers) run first, two processors wide (one on a one-processor machine):
# the two virtual machines, one emulated processor each, side by side, and the
# rest alone. Then every other test but those that measure time, three per
# processor. Last the tests that measure time (label "timed": a bell's onset, a
# pulse's length, a sound's onset), one more than there are processors, since
# most of their time is spent waiting on a faked clock or a sound server: so a
# test that measures time never runs beside a busy one, nor beside a crowd of
# others on a machine that other work keeps busy (tests/CMakeLists.txt says
# which are which).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --test
status=0
ctest --test-dir build --output-on-failure --timeout 1500 -L busy -j "$(( $(nproc) < 2 ? 1 : 2 ))" || status=1
ctest --test-dir build --output-on-failure --timeout 1500 -LE 'busy|timed' -j "$(( $(nproc) * 3 ))" || status=1
ctest --test-dir build --output-on-failure --timeout 1500 -L timed -j "$(( $(nproc) + 1 ))" || status=1
exit "$status"
