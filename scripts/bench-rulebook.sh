#!/usr/bin/env bash
# The rule book's cost per tick: a thousand rules over six markets against
# none (bench/bench_rulebook.cpp), in instructions counted by callgrind (steady
# on a shared machine) and in time. scripts/bench-alerts.sh measures the whole
# service's CPU with the same rules against stand-in streams.
source "$(dirname "$0")/bench-build.sh" bench_rulebook
./build-bench/bench/bench_rulebook --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
