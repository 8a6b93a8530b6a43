#!/usr/bin/env bash
# The page against the service with stand-in exchanges (REST from
# scripts/fake-exchanges.py, streams from bench/fake_streams, 4 ticks a second
# each): load to first chart, a served change to the page (p50, p99), and the
# service's CPU with one page open against none (bench/page-latency.mjs).
#   scripts/bench-page.sh [seconds, default 60]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted fake_streams
seconds=${1:-60}
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
service_port=18795
source scripts/standins.sh
start_standins 250
./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" "${standin_options[@]}" \
  2>/dev/null &
service=$!
sleep 25 # the first round over, every stream up
node bench/page-latency.mjs "http://127.0.0.1:$service_port" "$service" "$seconds"
