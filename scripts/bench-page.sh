#!/usr/bin/env bash
# The page against the service with stand-in exchanges (REST from
# scripts/fake-exchanges.py, streams from bench/fake_streams, 4 ticks a second
# each): load to first chart, a served change to the page (p50, p99), and the
# service's CPU with one page open against none (bench/page-latency.mjs).
#   scripts/bench-page.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash scripts/install-deps.sh --with-tools >/dev/null
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIKVORA_BUILD_BENCH=ON -DTIKVORA_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target tikvora-quoted fake_streams >/dev/null
service_port=18795
source scripts/standins.sh
start_standins 250
./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" "${standin_options[@]}" \
  2>/dev/null &
service=$!
sleep 25 # the first round over, every stream up
node bench/page-latency.mjs "http://127.0.0.1:$service_port" "$service" "$seconds"
