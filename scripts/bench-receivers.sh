#!/usr/bin/env bash
# The quote service's alerts to each kind of receiver (stand-ins on loopback
# that check and answer as each service does): from the tick that crosses a
# rule's line to the receiver's taking the onset and the end, p50 and p99;
# then twenty rules crossed by one tick. Takes about three minutes (the
# robots take 20 messages a minute, so rounds are a minute apart).
#   scripts/bench-receivers.sh [rounds, default 2]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted bench_receiverreach
./build-bench/bench/bench_receiverreach ./build-bench/gateway/tikvora-quoted tests/data/stream-messages "${1:-2}"
