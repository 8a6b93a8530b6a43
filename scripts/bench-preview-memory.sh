#!/usr/bin/env bash
# How much memory POST /rules/preview takes: DAYS (default 30) simulated days
# of the demo's five markets written as the service writes them, then the
# previews that would send the most, over the longest range (30d), each with
# the seven other hold_for and clear_for: for each, the service's answer, how
# long it took, and its peak resident memory while it ran (VmHWM of
# /proc/PID/status, reset before each) beside what it held before.
#   scripts/bench-preview-memory.sh [DAYS]
# TIKVORA_QUOTED=path runs another build of the service on the same history.
days=${1:-30}
source "$(dirname "$0")/bench-build.sh" bench_historymonth tikvora-quoted
quoted=${TIKVORA_QUOTED:-./build-bench/gateway/tikvora-quoted}
state=$(mktemp -d)
service=""
trap 'kill $service 2>/dev/null || true; rm -rf "$state"' EXIT
./build-bench/bench/bench_historymonth "$state/history-demo.sqlite" "$days" >/dev/null
XDG_CONFIG_HOME="$state/config" "$quoted" --demo --listen 127.0.0.1:0 --state-dir "$state" 2>"$state/log" &
service=$!
for _ in $(seq 50); do grep -q listening "$state/log" && break; sleep 0.1; done
host=$(grep -o '127\.0\.0\.1:[0-9]*' "$state/log" | head -1)
python3 - "$host" "$service" "$days" <<'PY'
import json, sys, time, urllib.error, urllib.request
host, pid, days = sys.argv[1], sys.argv[2], sys.argv[3]
def kb(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
def post(rule):
    body = json.dumps({"rule": rule, "range": "30d"}).encode()
    req = urllib.request.Request(f"http://{host}/rules/preview", data=body, method="POST",
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            return r.status, json.load(r)
    except urllib.error.HTTPError as e:
        return e.code, json.load(e)
print(f"{days} days of history; the service holds {kb('VmRSS') // 1024} MB before any preview")
for what, rule in [
        ("a reminder a second", {"market": "Kraken", "above_usd": 1, "remind_every": "1s"}),
        ("a spread on the book, reminded every second",
         {"spread": ["Kraken", "Bitstamp"], "prices": "book", "above_yuan": -1000000, "remind_every": "1s"}),
        ("a move within a day, reminded every second",
         {"market": "Kraken", "move_percent": 0.01, "within": "24h", "remind_every": "1s"})]:
    time.sleep(5.1)  # past the tape the service keeps for the page's next question
    before = kb("VmRSS")
    open(f"/proc/{pid}/clear_refs", "w").write("5")  # VmHWM from here
    t = time.perf_counter()
    status, answer = post(rule)
    took = time.perf_counter() - t
    counted = answer.get("eventCount", len(answer.get("events", [])))
    print(f"{what}: {status} in {took:.1f} s, {counted} events counted"
          f" ({answer.get('error', '')}); peak {kb('VmHWM') // 1024} MB (held {before // 1024} MB before),"
          f" {kb('VmRSS') // 1024} MB after")
PY
