#!/usr/bin/env bash
# How old each market's best bid and ask are when served, beside its last
# trade's: the service against stand-in streams ticking every 0.2 s on
# average (bench/fake_streams: a book a tick wide with every ticker; Bitstamp's
# trades carry none, its book is the REST ticker's), read from the page's
# events for a minute: at each event, now − the market's time and now − its
# book's time. Then the service's CPU a minute and its peak memory; with
# WITHOUT=path/to/tikvora-quoted (a build from before the book), that one runs
# beside it on the same stand-ins in the same minute, its events read too,
# and its CPU and memory are printed after.
#   [WITHOUT=...] scripts/bench-book.sh [seconds of events, default 60]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted fake_streams
seconds=${1:-60}
service_port=18795
source scripts/standins.sh
start_standins 200
./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" --no-history \
  "${standin_options[@]}" 2>/dev/null &
service=$!
cpu_of() { cat /proc/"$1"/task/*/schedstat | awk '{c += $1} END {printf "%.0f\n", c}'; }
if [ -n "${WITHOUT:-}" ]; then
  without_port=18797
  mkdir -p "$state/without"
  "$WITHOUT" --listen 127.0.0.1:$without_port --state-dir "$state/without" --no-history "${standin_options[@]}" \
    2>/dev/null &
  without=$!
  trap 'kill $standin_rest $standin_streams $service $without 2>/dev/null || true; rm -rf "$state"' EXIT
fi
sleep 25 # the first round over, every stream up
if [ -n "${WITHOUT:-}" ]; then
  curl -sN -H "Host: 127.0.0.1:$without_port" "http://127.0.0.1:$without_port/events" >/dev/null &
  without_events=$!
  read -r w0 < <(cpu_of $without)
fi
read -r c0 < <(cpu_of $service)
python3 - "$service_port" "$seconds" <<'PY'
import json, sys, time, urllib.request
port, seconds = sys.argv[1], float(sys.argv[2])
req = urllib.request.Request(f"http://127.0.0.1:{port}/events", headers={"Host": f"127.0.0.1:{port}"})
ages = {}
end = time.time() + seconds
with urllib.request.urlopen(req) as stream:
    for raw in stream:
        if time.time() > end:
            break
        line = raw.decode().rstrip("\n")
        if not line.startswith("data: {") or '"markets"' not in line:
            continue
        board = json.loads(line[6:])
        if "now" not in board:
            continue
        for m in board["markets"]:
            a = ages.setdefault(m["name"], {"last": [], "book": []})
            a["last"].append(board["now"] - m["time"])
            if m.get("book"):
                a["book"].append(board["now"] - m["book"]["time"])
def pct(v, q):
    v = sorted(v)
    return v[min(len(v) - 1, int(q * len(v)))] if v else float("nan")
print(f"served ages over {seconds:.0f} s of events (ms): market, last p50/p99, book p50/p99 (events with a book)")
for name, a in sorted(ages.items()):
    print(f"  {name:10s} last {pct(a['last'], .5):6.0f} / {pct(a['last'], .99):6.0f}   "
          f"book {pct(a['book'], .5):6.0f} / {pct(a['book'], .99):6.0f}  ({len(a['book'])} of {len(a['last'])})")
PY
read -r c1 < <(cpu_of $service)
peak=$(awk '/VmHWM/ {print $2}' /proc/$service/status)
echo "service CPU: $(( (c1 - c0) / 1000000 * 60 / ${seconds%.*} )) ms a minute; peak memory ${peak} kB"
if [ -n "${WITHOUT:-}" ]; then
  read -r w1 < <(cpu_of $without)
  kill $without_events 2>/dev/null || true
  echo "without the book, the same minute: $(( (w1 - w0) / 1000000 * 60 / ${seconds%.*} )) ms a minute; peak memory $(awk '/VmHWM/ {print $2}' /proc/$without/status) kB"
fi
