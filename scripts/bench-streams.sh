#!/usr/bin/env bash
# How old the quotes the service serves are, and how far apart in time the
# markets' quotes are, with the exchanges' streams and with REST polling alone
# (--no-streams), against stand-ins on loopback: REST tickers from
# scripts/fake-exchanges.py, streams from bench/fake_streams (a tick every
# TICK_MS per exchange on average, at random moments). The document is read at
# random moments; each market's "time" says when its figures are from: the age
# of a served quote overall and for each exchange. Then the service's
# wake-ups, CPU and memory with every stream up and no client, as
# scripts/bench-idle.sh counts them, with the ten exchanges and with the six
# that came first.
#   scripts/bench-streams.sh [samples, default 200] [TICK_MS, default 250]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted fake_streams
samples=${1:-200}
tick_ms=${2:-250}
service_port=18795
source scripts/standins.sh
start_standins "$tick_ms"

run() { # name, extra options...
  local name=$1
  shift
  ./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" "${standin_options[@]}" \
    "$@" 2>/dev/null &
  service=$!
  sleep 25 # the first round over, every stream up
  python3 - "$name" "$service_port" "$samples" <<'PY'
import json, random, sys, time, urllib.request
name, port, samples = sys.argv[1], sys.argv[2], int(sys.argv[3])
ages, spreads, per = [], [], {}
for _ in range(samples):
    time.sleep(random.uniform(0.05, 0.25))
    req = urllib.request.Request(f"http://127.0.0.1:{port}/bitcoin/bitcurrent", headers={"Host": f"127.0.0.1:{port}"})
    doc = json.load(urllib.request.urlopen(req))
    now = time.time() * 1000
    times = [m["time"] for m in doc["btc"].values() if "time" in m]
    ages += [(now - t) / 1000 for t in times]
    for market, m in doc["btc"].items():
        if "time" in m:
            per.setdefault(market, []).append((now - m["time"]) / 1000)
    spreads.append((max(times) - min(times)) / 1000)
ages.sort(); spreads.sort()
pick = lambda xs, q: xs[min(len(xs) - 1, int(q * len(xs)))]
for market in sorted(per):
    xs = sorted(per[market])
    print(f"  {market:<10} served age p50 {pick(xs, .5):6.3f} s, p99 {pick(xs, .99):6.3f} s")
print(f"{name:<22} age of a served quote: median {pick(ages, .5):6.2f} s, p99 {pick(ages, .99):6.2f} s, "
      f"max {ages[-1]:6.2f} s; largest time between two markets: median {pick(spreads, .5):6.2f} s, "
      f"max {spreads[-1]:6.2f} s ({samples} reads)")
PY
  if [ "${measure_idle:-}" = yes ]; then
    read -r r0 c0 < <(cat /proc/$service/task/*/schedstat | awk '{c += $1; r += $3} END {print r, c}')
    sleep 60
    read -r r1 c1 < <(cat /proc/$service/task/*/schedstat | awk '{c += $1; r += $3} END {print r, c}')
    echo "$name: $((r1 - r0)) wake-ups/min, $(((c1 - c0) / 1000000)) ms CPU/min, no client;" \
      "memory $(awk '/VmRSS/ {print $2, $3}' /proc/$service/status) resident, peak $(awk '/VmHWM/ {print $2, $3}' /proc/$service/status)"
  fi
  kill $service; wait $service 2>/dev/null || true
  service=""
}

measure_idle=yes run "REST every 10 s" --no-streams
measure_idle=yes run "streams, ten exchanges"
measure_idle=yes run "streams, the first six" --exchanges Binance,Kraken,Coinbase,Bitstamp,OKX,Bitfinex
