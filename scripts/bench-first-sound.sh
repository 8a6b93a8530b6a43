#!/usr/bin/env bash
# The first alert's sound: milliseconds from the alert to the sound playing,
# with the sound stack loaded when the file was chosen (as the window does)
# and cold (nothing loaded before the alert), each in a fresh process.
#   scripts/bench-first-sound.sh [runs, default 10]
source "$(dirname "$0")/bench-build.sh" bench_firstsound tikvora-sound
runs=${1:-10}
export QT_QPA_PLATFORM=offscreen
for mode in prepared cold; do
  times=()
  for _ in $(seq "$runs"); do times+=("$(./build-bench/bench/bench_firstsound $mode tests/data/beep.wav 2>/dev/null)"); done
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  echo "$mode: median $(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted") ms, min $(head -1 <<<"$sorted") ms, max $(tail -1 <<<"$sorted") ms ($runs runs)"
done
