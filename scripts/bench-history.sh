#!/usr/bin/env bash
# The history's cost: 30 simulated days written as the service writes them
# (the file's size), then the time /history takes for each range on it,
# through the service in demo mode (median of 20 requests each).
#   scripts/bench-history.sh [days, default 30]
source "$(dirname "$0")/bench-build.sh" bench_historymonth tikvora-quoted
days=${1:-30}
state=$(mktemp -d)
service=""
trap 'kill $service 2>/dev/null || true; rm -rf "$state"' EXIT
./build-bench/bench/bench_historymonth "$state/history-demo.sqlite" "$days"
./build-bench/gateway/tikvora-quoted --demo --listen 127.0.0.1:0 --state-dir "$state" 2>"$state/log" &
service=$!
for _ in $(seq 50); do grep -q listening "$state/log" && break; sleep 0.1; done
host=$(grep -o '127\.0\.0\.1:[0-9]*' "$state/log" | head -1)
for range in 1h 24h 7d 30d; do
  times=$(for _ in $(seq 20); do
    curl -s -o /dev/null -w '%{time_total}\n' "http://$host/history?market=Kraken&range=$range"
  done | sort -n)
  points=$(curl -s "http://$host/history?market=Kraken&range=$range" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["time"]))')
  bytes=$(curl -s -o /dev/null -w '%{size_download}' "http://$host/history?market=Kraken&range=$range")
  echo "/history range=$range: median $(awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]*1000}' <<<"$times") ms, max $(tail -1 <<<"$times" | awk '{printf "%.1f", $1*1000}') ms; $points points, $bytes bytes"
done
