#!/usr/bin/env bash
# Time from start to the first painted window, and peak memory, for the
# program's windows and for a bare Qt widget, on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/bench.sh --benchmark_filter=none >/dev/null
cmake --build build-bench --target bench_startup >/dev/null
command -v hyperfine >/dev/null || { apt-get install -y --no-install-recommends hyperfine >/dev/null; }
export QT_QPA_PLATFORM=offscreen
hyperfine --warmup 3 --runs 30 -N './build-bench/bench/bench_startup bare' './build-bench/bench/bench_startup'
for which in bare tikvora; do
  arg=$([ "$which" = bare ] && echo bare || true)
  rss=$(/usr/bin/time -f '%M' ./build-bench/bench/bench_startup $arg 2>&1 >/dev/null | tail -1)
  echo "$which: peak resident memory ${rss} KiB"
done
