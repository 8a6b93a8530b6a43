#!/usr/bin/env bash
# The first alert's sound: milliseconds from the alert to the sound playing,
# with the sound stack loaded when the file was chosen (as the window does)
# and cold (nothing loaded before the alert), each in a fresh process.
#   scripts/bench-first-sound.sh [runs, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
bash scripts/install-deps.sh --with-tools >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIKVORA_BUILD_BENCH=ON -DTIKVORA_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target bench_firstsound tikvora-sound >/dev/null
export QT_QPA_PLATFORM=offscreen
for mode in prepared cold; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(./build-bench/bench/bench_firstsound $mode tests/data/beep.wav 2>/dev/null)"); done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  echo "$mode: median $(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted") ms, min $(head -1 <<<"$sorted") ms, max $(tail -1 <<<"$sorted") ms ($runs runs)"
done
