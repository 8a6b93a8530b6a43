#!/usr/bin/env bash
# The answers from Telegram: a button pressed in a stand-in of Telegram to
# the service's answerCallbackQuery, the answer kept (p50, p99); and the
# service's wake-ups and CPU a minute while it reads the bot's updates by long
# polling, beside the same service pushing to a plain receiver.
#   scripts/bench-answers.sh [presses, default 100] [seconds idle, default 60]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted bench_answerreach
./build-bench/bench/bench_answerreach ./build-bench/gateway/tikvora-quoted "${1:-100}" "${2:-60}" 2>/dev/null
