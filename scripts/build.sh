#!/usr/bin/env bash
# Configures and builds into ./build (or $TIKVORA_BUILD_DIR): Ninja,
# optimised with debug information (RelWithDebInfo) unless the folder was
# configured otherwise before. Extra arguments go to cmake's configure step;
# TIKVORA_TARGETS names the targets to build (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TIKVORA_BUILD_DIR:-build}
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "$@"
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
# shellcheck disable=SC2086 # a list of target names
cmake --build "$build" --parallel ${TIKVORA_TARGETS:+--target $TIKVORA_TARGETS}
