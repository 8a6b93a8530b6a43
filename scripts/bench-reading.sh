#!/usr/bin/env bash
# Builds the benchmarks (Release) into ./build-bench and runs them.
source "$(dirname "$0")/bench-build.sh" bench_quotedocument
# Repetitions of all benchmarks are interleaved at random, so that a slow
# spell of this shared machine falls on the reader and rapidjson alike; the
# "_min" rows are the figures to compare.
./build-bench/bench/bench_quotedocument --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true "$@"
