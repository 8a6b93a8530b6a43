#!/usr/bin/env bash
# POST /rules/preview beside its floor, in turn: 30 simulated days of the
# demo's five markets written as the service writes them, then a spread rule
# over two markets for 30 days previewed by the service and answered by
# bench/bench_previewfloor (the same rows read with the sqlite3 C API, the
# rule's arithmetic in a plain loop, a trivial POST), A B A B…; alone, then
# with the seven other hold_for and clear_for (the floor: eight loops). Prints
# p50 and p99 of each and the median of the pairs' ratios.
#   scripts/bench-floor-preview.sh [pairs, default 20]
source "$(dirname "$0")/bench-build.sh" bench_historymonth bench_previewfloor tikvora-quoted
pairs=${1:-20}
state=$(mktemp -d)
service="" floor=""
trap 'kill $service $floor 2>/dev/null || true; rm -rf "$state"' EXIT
./build-bench/bench/bench_historymonth "$state/history-demo.sqlite" 30 >/dev/null
XDG_CONFIG_HOME="$state/config" ./build-bench/gateway/tikvora-quoted --demo --listen 127.0.0.1:0 --state-dir "$state" \
  2>"$state/log" &
service=$!
./build-bench/bench/bench_previewfloor "$state/history-demo.sqlite" >"$state/floor" &
floor=$!
for _ in $(seq 50); do grep -q listening "$state/log" && grep -q listening "$state/floor" && break; sleep 0.1; done
host=$(grep -o '127\.0\.0\.1:[0-9]*' "$state/log" | head -1)
floor_host=$(grep -o '127\.0\.0\.1:[0-9]*' "$state/floor" | head -1)
python3 - "$host" "$floor_host" "$pairs" <<'PY'
import json, statistics, sys, time, urllib.request
host, floor_host, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def timed(req):
    t = time.perf_counter()
    with urllib.request.urlopen(req) as r:
        answer = json.load(r)
    return (time.perf_counter() - t) * 1000, answer
def service(others):
    body = json.dumps({"rule": {"spread": ["Kraken", "Bitstamp"], "above_yuan": 300}, "range": "30d",
                       "others": others}).encode()
    return timed(urllib.request.Request(f"http://{host}/rules/preview", data=body, method="POST",
                                        headers={"Content-Type": "application/json"}))
def floor(others):
    loops = 8 if others else 1
    return timed(urllib.request.Request(f"http://{floor_host}/?a=Kraken&b=Bitstamp&days=30&loops={loops}&above=300",
                                        data=b"{}", method="POST"))
def pct(v, q):
    v = sorted(v)
    return v[min(len(v) - 1, int(q * len(v)))]
for others in (False, True):
    a, b = [], []
    for _ in range(pairs):
        time.sleep(5.1)  # past the tape the service keeps for the page's next question
        a.append(service(others)[0])
        b.append(floor(others)[0])
    what = "spread of two markets, 30 days" + (", with the 7 others" if others else "")
    print(f"{what}: the service p50 {pct(a, .5):.1f} ms (p99 {pct(a, .99):.1f}), the floor p50 {pct(b, .5):.1f} ms"
          f" (p99 {pct(b, .99):.1f}): ratio {statistics.median(x / y for x, y in zip(a, b)):.2f}")
PY
