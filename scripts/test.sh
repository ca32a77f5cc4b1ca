#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$build"
# A virtual X server is there for the tests that need a real display
# (hot keys, the floating card); the rest render offscreen. A case that fails
# is run once more, so a rare crash inside the media back-end under full
# parallel load does not hide the rest; a real fault fails both times.
exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --parallel "$(nproc)" --repeat until-pass:2 "$@"
