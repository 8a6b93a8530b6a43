#!/usr/bin/env bash
# The document beside the history's readers: 30 simulated days of the demo's
# markets written as the service writes them, then the document's latency
# (GET /bitcoin/bitcurrent, 300 requests 10 ms apart, p50/p99) alone, and
# again while four clients read /history?market=Kraken&range=30d back to back
# and a fifth asks for previews back to back; with the readers' answers
# (200, 429) and the previews a second meanwhile. With BEFORE=path/to/tikvora-quoted (a build from before
# the readers had threads of their own) that one is measured the same way on
# the same file, after this one, and the ratios (before / after) are printed.
#   [BEFORE=...] scripts/bench-history-readers.sh
source "$(dirname "$0")/bench-build.sh" bench_historymonth tikvora-quoted
state=$(mktemp -d)
service=""
trap 'kill $service 2>/dev/null || true; rm -rf "$state"' EXIT
./build-bench/bench/bench_historymonth "$state/month.sqlite" 30 >/dev/null

# Prints "name p50 p99 p50 p99 reads refused previews" for one build: alone, then beside the readers.
measure() {
  local name=$1 quoted=$2 dir="$state/$1"
  mkdir -p "$dir/config"
  cp "$state/month.sqlite" "$dir/history-demo.sqlite"
  XDG_CONFIG_HOME="$dir/config" "$quoted" --demo --listen 127.0.0.1:0 --state-dir "$dir" 2>"$dir/log" &
  service=$!
  for _ in $(seq 50); do grep -q listening "$dir/log" && break; sleep 0.1; done
  local host
  host=$(grep -o '127\.0\.0\.1:[0-9]*' "$dir/log" | head -1)
  python3 - "$name" "$host" <<'PY'
import http.client, json, sys, threading, time
name, host = sys.argv[1], sys.argv[2]
def pct(v, q):
    v = sorted(v)
    return v[min(len(v) - 1, int(q * len(v)))]
def document_times():
    c = http.client.HTTPConnection(host)
    times = []
    for _ in range(300):
        t = time.perf_counter()
        c.request("GET", "/bitcoin/bitcurrent")
        c.getresponse().read()
        times.append((time.perf_counter() - t) * 1000)
        time.sleep(0.01)
    return times
alone = document_times()
stop = False
counts = {"reads": 0, "refused": 0, "previews": 0}
lock = threading.Lock()
def reader():
    c = http.client.HTTPConnection(host)
    while not stop:
        c.request("GET", "/history?market=Kraken&range=30d")
        r = c.getresponse()
        r.read()
        with lock:
            counts["reads" if r.status == 200 else "refused"] += 1
def previewer():
    c = http.client.HTTPConnection(host)
    body = json.dumps({"rule": {"spread": ["Kraken", "Bitstamp"], "above_yuan": 300}, "range": "30d"})
    while not stop:
        c.request("POST", "/rules/preview", body, {"Content-Type": "application/json"})
        r = c.getresponse()
        r.read()
        with lock:
            counts["previews"] += r.status == 200
workers = [threading.Thread(target=reader) for _ in range(4)] + [threading.Thread(target=previewer)]
for w in workers:
    w.start()
time.sleep(0.5)  # all of them under way
with lock:
    counts = dict.fromkeys(counts, 0)
began = time.perf_counter()
beside = document_times()
with lock:
    seconds, done = time.perf_counter() - began, dict(counts)
stop = True
for w in workers:
    w.join()
print(name, f"{pct(alone, .5):.2f} {pct(alone, .99):.2f} {pct(beside, .5):.2f} {pct(beside, .99):.2f}",
      f"{done['reads'] / seconds:.1f} {done['refused'] / seconds:.1f} {done['previews'] / seconds:.1f}")
PY
  kill "$service" 2>/dev/null || true
  wait "$service" 2>/dev/null || true
  service=""
}

{
  measure after ./build-bench/gateway/tikvora-quoted
  [ -z "${BEFORE:-}" ] || measure before "$BEFORE"
} >"$state/results"
awk '{
  printf "%-6s document alone: p50 %s ms, p99 %s ms; beside 4 readers and previews: p50 %s ms, p99 %s ms",
    $1, $2, $3, $4, $5
  printf " (a second: %s reads answered, %s refused, %s previews)\n", $6, $7, $8
  for (i = 2; i <= 8; i++) v[$1, i] = $i
  seen[$1] = 1
}
END {
  if (!seen["before"]) exit
  printf "before / after, beside the readers: document p50 %.1fx, p99 %.1fx; reads a second %.2fx, previews %.2fx\n",
    v["before", 4] / v["after", 4], v["before", 5] / v["after", 5],
    v["before", 6] / (v["after", 6] ? v["after", 6] : 1), v["before", 8] / (v["after", 8] ? v["after", 8] : 1)
}' "$state/results"
