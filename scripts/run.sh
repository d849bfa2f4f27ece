#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with the given options,
# for example: scripts/run.sh --simulate
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/tilora "$@"
