#!/usr/bin/env bash
# How long POST /rules/preview takes: 30 simulated days of the demo's five
# markets written as the service writes them, then 20 previews each of a
# spread rule over two markets for 30 days and of a move rule for 7 days
# (p50/p99 of the whole answer: the rule alone, then with the seven other
# hold_for and clear_for the page shows), and the document's latency for another
# client while previews run back to back.
#   scripts/bench-preview.sh
source "$(dirname "$0")/bench-build.sh" bench_historymonth tikvora-quoted
state=$(mktemp -d)
service=""
trap 'kill $service 2>/dev/null || true; rm -rf "$state"' EXIT
./build-bench/bench/bench_historymonth "$state/history-demo.sqlite" 30 >/dev/null
XDG_CONFIG_HOME="$state/config" ./build-bench/gateway/tikvora-quoted --demo --listen 127.0.0.1:0 --state-dir "$state" \
  2>"$state/log" &
service=$!
for _ in $(seq 50); do grep -q listening "$state/log" && break; sleep 0.1; done
host=$(grep -o '127\.0\.0\.1:[0-9]*' "$state/log" | head -1)
python3 - "$host" <<'PY'
import json, sys, threading, time, urllib.request
host = sys.argv[1]
def post(rule, range_, others=True):
    body = json.dumps({"rule": rule, "range": range_, "others": others}).encode()
    req = urllib.request.Request(f"http://{host}/rules/preview", data=body, method="POST",
                                 headers={"Content-Type": "application/json"})
    t = time.perf_counter()
    with urllib.request.urlopen(req) as r:
        answer = json.load(r)
    return (time.perf_counter() - t) * 1000, answer
def pct(v, q):
    v = sorted(v)
    return v[min(len(v) - 1, int(q * len(v)))]
for what, rule, range_ in [("spread, 30 days", {"spread": ["Kraken", "Bitstamp"], "above_yuan": 300}, "30d"),
                           ("move, 7 days", {"market": "Kraken", "move_percent": 0.5, "within": "10m"}, "7d")]:
    for others in (False, True):
        times = []
        for _ in range(20):
            time.sleep(5.1)  # past the tape the service keeps for the page's next question
            ms, answer = post(rule, range_, others)
            times.append(ms)
        print(f"{what}{', with 7 others' if others else ''}: p50 {pct(times, .5):.1f} ms, p99 {pct(times, .99):.1f} ms;"
              f" {answer['onsets']} onsets")
# The page's next questions: the same markets and range within seconds (the tape kept).
times = []
for line in range(20):
    ms, answer = post({"spread": ["Kraken", "Bitstamp"], "above_yuan": 300 + line}, "30d", False)
    times.append(ms)
print(f"spread, 30 days, asked again at once: p50 {pct(times, .5):.1f} ms, p99 {pct(times, .99):.1f} ms")
stop = False
def busy():
    while not stop:
        post({"spread": ["Kraken", "Bitstamp"], "above_yuan": 300}, "30d")
worker = threading.Thread(target=busy)
worker.start()
doc = []
for _ in range(200):
    t = time.perf_counter()
    urllib.request.urlopen(f"http://{host}/bitcoin/bitcurrent").read()
    doc.append((time.perf_counter() - t) * 1000)
    time.sleep(0.01)
stop = True
worker.join()
print(f"the document during previews: p50 {pct(doc, .5):.2f} ms, p99 {pct(doc, .99):.2f} ms")
PY
