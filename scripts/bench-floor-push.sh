#!/usr/bin/env bash
# A stream tick to the onset's push beside its floor, in turn: a stand-in
# Kraken stream crosses a rule's line and the onset's POST reaches a loopback
# receiver, from the service and from bench/bench_pushrelay (WebSocket in,
# POST out, nothing kept), each with a stand-in and a receiver of its own,
# crossing after crossing. The service's state (its alert store) is kept on
# the disk of the project's folder, as a user's is, not in a tmpfs.
#   scripts/bench-floor-push.sh [crossings, default 200]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted bench_servicealertreach bench_pushrelay
crossings=${1:-200}
mkdir -p build-bench/tmp
TMPDIR=$PWD/build-bench/tmp BENCH_RELAY=./build-bench/bench/bench_pushrelay BENCH_RELAY_ONLY=1 \
  ./build-bench/bench/bench_servicealertreach ./build-bench/gateway/tikvora-quoted tests/data/stream-messages "$crossings"
