#!/usr/bin/env bash
# The page's changes to the rules, against the demo service on loopback:
#  1. PUT /rules (a list of 20 rules, one of them new each time): its answer
#     time, which includes writing the file and its backup to the disk;
#  2. from sending the PUT until GET /alerts lists the new rule (watched);
#  3. a GET /status asked while each PUT is under way: what the others wait,
#     since the file is written on the server's thread.
#   scripts/bench-rules.sh [changes, default 100]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted
changes=${1:-100}
home=$(mktemp -d)
port=18798
XDG_CONFIG_HOME="$home/config" ./build-bench/gateway/tikvora-quoted --demo --no-notifications \
  --listen 127.0.0.1:$port --state-dir "$home/state" 2>/dev/null &
service=$!
trap 'kill $service 2>/dev/null || true; rm -rf "$home"' EXIT
sleep 1
echo "rules file on: $(df --output=source,fstype "$home" | tail -1)"
python3 - "$port" "$home/config/tikvora/owner-key" "$changes" <<'PY'
import http.client, json, statistics, sys, threading, time
port, key, changes = int(sys.argv[1]), open(sys.argv[2]).read().strip(), int(sys.argv[3])
auth = {"Authorization": "Bearer " + key, "Host": f"127.0.0.1:{port}"}
def ask(method, path, body=None, headers={}):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request(method, path, body=body, headers={**auth, **headers})
    r = c.getresponse(); data = r.read(); c.close()
    return r.status, data
status, body = ask("GET", "/rules")
version = json.loads(body)["version"]
base = [{"name": f"rule {i}", "market": "Kraken", "above_yuan": 900000 + i} for i in range(19)]
put_ms, listed_ms, status_ms = [], [], []
for n in range(changes):
    time.sleep(0.3) # a person's pace: the answers are published at most every 250 ms
    rules = base + [{"name": f"new {n}", "spread": ["Kraken", "Bitfinex"], "above_yuan": 100000 + n}]
    other = {}
    def status_meanwhile():
        t = time.perf_counter(); ask("GET", "/status"); other["ms"] = (time.perf_counter() - t) * 1000
    t0 = time.perf_counter()
    side = threading.Thread(target=status_meanwhile); side.start()
    status, body = ask("PUT", "/rules", json.dumps({"rules": rules}),
                       {"Content-Type": "application/json", "If-Match": f'"{version}"'})
    put_ms.append((time.perf_counter() - t0) * 1000)
    assert status == 200, (status, body)
    version = json.loads(body)["version"]
    while True:
        _, alerts = ask("GET", "/alerts")
        if any(r["name"] == f"new {n}" for r in json.loads(alerts)["rules"]):
            break
        time.sleep(0.002)
    listed_ms.append((time.perf_counter() - t0) * 1000)
    side.join(); status_ms.append(other["ms"])
def line(what, values):
    values = sorted(values)
    p = lambda q: values[min(len(values) - 1, int(q * len(values)))]
    print(f"{what}: p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, max {values[-1]:.1f} ms ({len(values)} changes)")
line("PUT /rules answered (file and backup on the disk)", put_ms)
line("PUT sent until /alerts lists the new rule", listed_ms)
line("GET /status asked beside each PUT", status_ms)
PY
