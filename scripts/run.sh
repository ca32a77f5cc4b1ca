#!/usr/bin/env bash
# Installs what is missing, builds and starts Orvane.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
exec "${ORVANE_BUILD_DIR:-$root/build}/bin/orvane" "$@"
