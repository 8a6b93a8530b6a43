# The ten exchanges stood in for on loopback, for the quote service's
# benchmarks: their REST answers (scripts/fake-exchanges.py) and their
# streams (bench/fake_streams, built in build-bench). Sourced, then
#   start_standins TICK_MS
# starts both (each stream ticks every TICK_MS on average) and sets `state`
# (a scratch folder, also for the service's state), `standin_options` (the
# service's --fx-url, --base-url and --stream-url for them; KuCoin's stream
# URL is the stand-in that gives its tokens) and a trap that
# ends them and the service whose pid is in `service`.
standin_rest_port=18796

start_standins() {
  state=$(mktemp -d)
  python3 scripts/fake-exchanges.py "$standin_rest_port" >/dev/null 2>&1 &
  standin_rest=$!
  ./build-bench/bench/fake_streams tests/data/stream-messages "$1" >"$state/stream-urls" &
  standin_streams=$!
  service=""
  trap 'kill $standin_rest $standin_streams ${service:-} 2>/dev/null || true; rm -rf "$state"' EXIT
  sleep 1 # up before the service asks them
  local base="http://127.0.0.1:$standin_rest_port"
  standin_options=(--fx-url "$base/v1/latest?base=USD&symbols=CNY")
  for ex in binance kraken coinbase bitstamp okx bitfinex bybit htx bitget kucoin; do standin_options+=(--base-url "$ex=$base"); done
  while read -r ex url; do standin_options+=(--stream-url "${ex,,}=$url"); done <"$state/stream-urls"
}
