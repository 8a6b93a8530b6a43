#!/usr/bin/env bash
# The quote service's own alert rules:
#  1. a stand-in Kraken stream crosses a rule's line: from the tick to the
#     push's POST at a loopback receiver, onset and end (p50, p99);
#  2. a changed rules file: until GET /alerts lists its new rule;
#  3. the service's CPU a minute with 1,000 rules against none, six stand-in
#     streams ticking 5 times a second each (bench/fake_streams), no client.
#   scripts/bench-alerts.sh [crossings, default 100]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted fake_streams bench_servicealertreach
crossings=${1:-100}
./build-bench/bench/bench_servicealertreach ./build-bench/gateway/tikvora-quoted tests/data/stream-messages "$crossings"

service_port=18795
source scripts/standins.sh
start_standins 200
# 1,000 rules over the six markets: bounds, spreads and moves, none of them holding.
python3 - "$state/rules-1000.toml" <<'PY'
import sys
markets = ["Binance", "Kraken", "Coinbase", "Bitstamp", "OKX", "Bitfinex"]
with open(sys.argv[1], "w") as f:
    for i in range(1000):
        a, b = markets[i % 6], markets[(i + 1) % 6]
        f.write(f'[[rule]]\nname = "rule {i}"\n')
        if i % 3 == 0:
            f.write(f'market = "{a}"\nabove_yuan = {9000000 + i}\n')
        elif i % 3 == 1:
            f.write(f'spread = ["{a}", "{b}"]\nabove_yuan = {100000 + i}\n')
        else:
            f.write(f'market = "{a}"\nmove_percent = {50 + i % 7}\nwithin = "5m"\n')
PY
: >"$state/rules-none.toml"
for rules in none 1000; do
  ./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" --no-history \
    --rules "$state/rules-$rules.toml" "${standin_options[@]}" 2>"$state/said" &
  service=$!
  sleep 25 # the first round over, every stream up
  kill -0 $service 2>/dev/null || { echo "the service ended:" >&2; cat "$state/said" >&2; exit 1; }
  read -r c0 < <(cat /proc/$service/task/*/schedstat | awk '{c += $1} END {printf "%.0f\n", c}')
  sleep 60
  read -r c1 < <(cat /proc/$service/task/*/schedstat | awk '{c += $1} END {printf "%.0f\n", c}')
  echo "rules: $rules: $(((c1 - c0) / 1000000)) ms CPU/min, six streams at 5 ticks/s, no client"
  kill $service; wait $service 2>/dev/null || true
  service=""
done
