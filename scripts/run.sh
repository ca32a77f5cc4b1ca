#!/usr/bin/env bash
# Installs what is missing, builds and starts Orvane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
# Only what the program needs; ./scripts/test.sh builds the tests and benchmarks.
ORVANE_BUILD_TARGET=orvane_program "$root/scripts/build.sh"
exec "${ORVANE_BUILD_DIR:-$root/build}/bin/orvane" "$@"
