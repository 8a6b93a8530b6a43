#!/usr/bin/env bash
# How often the quote service wakes and how much CPU it takes while nobody
# asks it anything, as a background service on a laptop on battery should be
# measured: wake-ups summed over all its threads (the run count in
# /proc/PID/task/*/schedstat) and CPU time, per minute, over two minutes each:
#  1. polls an hour apart (--interval 3600): the service should sleep;
#  2. ten exchanges polled every 10 s: the wake-ups should come from the polls.
# The exchanges are stand-ins on loopback (scripts/fake-exchanges.py), asked
# by REST alone (--no-streams); scripts/bench-streams.sh measures streams.
#   scripts/bench-idle.sh [seconds per case, default 120] [path to tikvora-quoted]
seconds=${1:-120}
service_bin=${2:-}
if [ -z "$service_bin" ]; then
  source "$(dirname "$0")/bench-build.sh" tikvora-quoted
  service_bin=./build-bench/gateway/tikvora-quoted
else
  service_bin=$(realpath "$service_bin")
  source "$(dirname "$0")/bench-build.sh"
fi
exchanges_port=18798
service_port=18799
state=$(mktemp -d)
python3 scripts/fake-exchanges.py $exchanges_port &
fake=$!
service=""
trap 'kill $fake ${service:-} 2>/dev/null || true; rm -rf "$state"' EXIT
sleep 1 # the stand-ins are up before the service asks them

# Wake-ups and CPU nanoseconds, summed over the process's threads.
sample() {
  cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{cpu += $1; runs += $3} END {print runs, cpu}'
}

measure() { # name, interval
  local base="http://127.0.0.1:$exchanges_port"
  "$service_bin" --listen 127.0.0.1:$service_port --interval "$2" --state-dir "$state" --no-streams \
    --fx-url "$base/v1/latest?base=USD&symbols=CNY" \
    --base-url binance=$base --base-url kraken=$base --base-url coinbase=$base \
    --base-url bitstamp=$base --base-url okx=$base --base-url bitfinex=$base --base-url bybit=$base \
    --base-url htx=$base --base-url bitget=$base --base-url kucoin=$base 2>/dev/null &
  service=$!
  sleep 15 # started: listening, first answers in
  read -r runs0 cpu0 < <(sample $service)
  sleep "$seconds"
  read -r runs1 cpu1 < <(sample $service)
  kill $service; wait $service 2>/dev/null || true
  service=""
  awk -v n="$1" -v r=$((runs1 - runs0)) -v c=$((cpu1 - cpu0)) -v s="$seconds" -v i="$2" 'BEGIN {
    per_minute = r * 60 / s
    printf "%-34s %7.1f wake-ups/min  %8.2f ms CPU/min", n, per_minute, c / 1e6 * 60 / s
    if (i <= 60) printf "  %5.1f wake-ups per poll (8 feeds, each every %d s)", per_minute / (8 * 60 / i), i
    printf "\n" }'
}

measure "polls an hour apart, no client" 3600
measure "ten exchanges every 10 s, no client" 10
