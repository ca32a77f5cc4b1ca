#!/usr/bin/env bash
# Configures and builds Orvane into build/ (or $ORVANE_BUILD_DIR): every
# target, or only $ORVANE_BUILD_TARGET when that is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$root/build}
extra=()
[ "${CI:-}" = "true" ] && extra+=(-DORVANE_WERROR=OFF)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" "$@" >/dev/null
target=()
[ -n "${ORVANE_BUILD_TARGET:-}" ] && target=(--target "$ORVANE_BUILD_TARGET")
cmake --build "$build" --parallel "$(nproc)" "${target[@]}"
