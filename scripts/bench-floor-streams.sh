#!/usr/bin/env bash
# The service's streams beside their floor, in the same minute: the first six
# exchanges' stand-in streams (bench/fake_streams, 4 ticks a second each on
# average) served at once to the service (--exchanges those six) and to
# bench/bench_barestreams (six bare Qt WebSocket connections, subscribed as
# the service subscribes, every message ignored).
# Both CPU times are counted over the same minutes, no client of the service;
# the ratio is the service's CPU over the floor's.
#   scripts/bench-floor-streams.sh [minutes, default 1]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted fake_streams bench_barestreams
minutes=${1:-1}
service_port=${BENCH_SERVICE_PORT:-18805}
source scripts/standins.sh
standin_rest_port=${BENCH_REST_PORT:-18806}
start_standins 250
floor=""
trap 'kill $standin_rest $standin_streams ${service:-} ${floor:-} 2>/dev/null || true; rm -rf "$state"' EXIT
six=Binance,Kraken,Coinbase,Bitstamp,OKX,Bitfinex
./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" "${standin_options[@]}" \
  --exchanges $six 2>/dev/null &
service=$!
grep -E "^(${six//,/|}) " "$state/stream-urls" | ./build-bench/bench/bench_barestreams 2>/dev/null &
floor=$!
sleep 25 # the first round over, every stream up
cpu() { cat /proc/"$1"/task/*/schedstat | awk '{c += $1} END {printf "%.0f\n", c}'; }
for m in $(seq "$minutes"); do
  s0=$(cpu $service) f0=$(cpu $floor)
  sleep 60
  s1=$(cpu $service) f1=$(cpu $floor)
  python3 -c "import sys; s, f = (int(sys.argv[2]) - int(sys.argv[1])) / 1e6, (int(sys.argv[4]) - int(sys.argv[3])) / 1e6
print(f'minute {sys.argv[5]}: the service {s:.1f} ms CPU, six bare connections {f:.1f} ms CPU: ratio {s / f:.2f}')" \
    "$s0" "$s1" "$f0" "$f1" "$m"
done
