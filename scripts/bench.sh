#!/usr/bin/env bash
# Builds the benchmarks (Release) into ./build-bench and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --with-tools
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIKVORA_BUILD_BENCH=ON -DTIKVORA_BUILD_TESTS=OFF
cmake --build build-bench --target bench_quotedocument
./build-bench/bench/bench_quotedocument --benchmark_repetitions=10 --benchmark_report_aggregates_only=true "$@"
