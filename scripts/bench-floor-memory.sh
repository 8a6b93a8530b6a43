#!/usr/bin/env bash
# The service's memory after previews beside its floor: 30 simulated days of
# the demo's five markets, and two services on copies of them, the same
# binary, the second with glibc's thresholds lowered (what it then holds is
# what the previews need, the rest given back at once). Both are asked the
# same 100 previews of 30 days in turn (spreads, bounds and moves over every
# market, each with the seven other hold_for and clear_for, so that each
# reads a tape of its own): resident memory at start, after one and after
# all of them, the peak, and the ratios.
#   scripts/bench-floor-memory.sh [previews, default 100]
source "$(dirname "$0")/bench-build.sh" bench_historymonth tikvora-quoted
previews=${1:-100}
quoted=${TIKVORA_QUOTED:-./build-bench/gateway/tikvora-quoted}
state=$(mktemp -d)
service="" floor=""
trap 'kill $service $floor 2>/dev/null || true; rm -rf "$state"' EXIT
mkdir -p "$state/service" "$state/floor"
./build-bench/bench/bench_historymonth "$state/service/history-demo.sqlite" 30 >/dev/null
cp "$state/service/history-demo.sqlite" "$state/floor/"
XDG_CONFIG_HOME="$state/config" "$quoted" --demo --listen 127.0.0.1:0 --state-dir "$state/service" \
  2>"$state/service/log" &
service=$!
GLIBC_TUNABLES=glibc.malloc.trim_threshold=65536:glibc.malloc.mmap_threshold=65536 XDG_CONFIG_HOME="$state/config" \
  "$quoted" --demo --listen 127.0.0.1:0 --state-dir "$state/floor" 2>"$state/floor/log" &
floor=$!
for _ in $(seq 50); do grep -q listening "$state/service/log" && grep -q listening "$state/floor/log" && break; sleep 0.1; done
python3 - "$service" "$floor" "$previews" "$(grep -o '127\.0\.0\.1:[0-9]*' "$state/service/log" | head -1)" \
  "$(grep -o '127\.0\.0\.1:[0-9]*' "$state/floor/log" | head -1)" <<'PY'
import json, sys, time, urllib.request
pids, previews, hosts = sys.argv[1:3], int(sys.argv[3]), sys.argv[4:6]
def kb(pid, field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
markets = ["Binance", "Kraken", "Coinbase", "Bitstamp", "Yuanex"]
rules = []
for i, a in enumerate(markets):
    for b in markets[i + 1:]:
        rules.append({"spread": [a, b], "above_yuan": 300})
    rules.append({"market": a, "above_usd": 73500})
    rules.append({"market": a, "move_percent": 0.5, "within": "10m"})
def post(host, rule):
    body = json.dumps({"rule": rule, "range": "30d", "others": True}).encode()
    req = urllib.request.Request(f"http://{host}/rules/preview", data=body, method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=120) as r:
        r.read()
time.sleep(2)
start = [kb(p, "VmRSS") for p in pids]
after = []
for n in range(previews):
    for host in hosts:
        post(host, rules[n % len(rules)])
    if n == 0:
        time.sleep(5.1)  # past the tape kept for the page's next question
        after.append([kb(p, "VmRSS") for p in pids])
time.sleep(5.1)
after.append([kb(p, "VmRSS") for p in pids])
peak = [kb(p, "VmHWM") for p in pids]
mib = lambda k: k / 1024
for i, who in enumerate(["the service", "the floor (glibc's thresholds lowered)"]):
    print(f"{who}: {mib(start[i]):.1f} MiB at start, {mib(after[0][i]):.1f} after one preview,"
          f" {mib(after[1][i]):.1f} after {previews} (peak {mib(peak[i]):.1f})")
print(f"after {previews} previews: the service over the floor {after[1][0] / after[1][1]:.2f},"
      f" the service over itself after one {after[1][0] / after[0][0]:.2f}")
PY
