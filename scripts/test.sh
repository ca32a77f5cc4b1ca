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
# (hot keys, the floating card); the rest render offscreen.
run_ctest() {
  xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure "$@"
}
failed_log=Testing/Temporary/LastTestsFailed.log
rm -f "$failed_log"
status=0
run_ctest --parallel "$(nproc)" "$@" || status=$?
# Cases that failed are run once more, and every one that passed only then
# is named: a case that needs its retry is a fault to find, not to hide.
retried=none
if [ "$status" -ne 0 ] && [ -s "$failed_log" ]; then
  first=$(cut -d: -f2- "$failed_log" | sort)
  status=0
  run_ctest --rerun-failed || status=$?
  still=""
  [ -s "$failed_log" ] && [ "$status" -ne 0 ] && still=$(cut -d: -f2- "$failed_log" | sort)
  passed=$(comm -23 <(printf '%s\n' "$first") <(printf '%s\n' "$still") | paste -sd ' ' -)
  [ -n "$passed" ] && retried=$passed
fi
echo "passed on retry: $retried"
exit "$status"
