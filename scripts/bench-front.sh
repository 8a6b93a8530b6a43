#!/usr/bin/env bash
# The quote service's front under load and under attack, on loopback:
#  1. wrk, 100 connections, 10 s, on the document: requests/s and latency;
#  2. 2,000 idle connections, one client sending an endless header and 200
#     PUT bodies a byte a second (with the owner's key: the worst case, as the
#     gate cannot refuse them at their head) held open, while a normal client
#     asks 20 times: its answer times, and how many slow bodies are still
#     held 10 s on; then wrk again beside them;
#  3. the service's peak memory over all of it.
#   scripts/bench-front.sh [path to another tikvora-quoted, to compare]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted
command -v wrk >/dev/null || { sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y --no-install-recommends wrk >/dev/null; }
quoted=${1:-./build-bench/gateway/tikvora-quoted}
port=18797
home=$(mktemp -d)
XDG_CONFIG_HOME="$home" "$quoted" --demo --listen 127.0.0.1:$port --state-dir "$home/state" 2>/dev/null &
service=$!
trap 'kill $service 2>/dev/null || true; rm -rf "$home"' EXIT
sleep 0.5
url=http://127.0.0.1:$port/bitcoin/bitcurrent

echo "== wrk, 100 connections, 10 s"
wrk -t2 -c100 -d10s --latency "$url" | sed -n '1,20p'

echo "== a normal client while 2,000 idle connections, one endless header and 200 slow PUT bodies are held"
ulimit -n 8192
python3 - "$port" "$home/tikvora/owner-key" "$url" <<'PY'
import socket, subprocess, sys, threading, time, statistics
port, key, url = int(sys.argv[1]), open(sys.argv[2]).read().strip(), sys.argv[3]
slow = []
for _ in range(200):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((f"PUT /rules HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {key}\r\n"
               f"Origin: http://127.0.0.1:{port}\r\nContent-Type: application/json\r\nIf-Match: \"none\"\r\n"
               "Content-Length: 60000\r\n\r\n").encode())
    slow.append(s)
stop = threading.Event()
def trickle():
    while not stop.is_set():
        for s in slow:
            try: s.send(b" ")
            except OSError: pass
        time.sleep(1)
threading.Thread(target=trickle, daemon=True).start()
idle = []
for _ in range(2000):
    s = socket.socket(); s.setblocking(True)
    try:
        s.connect(("127.0.0.1", port)); idle.append(s)
    except OSError:
        s.close()
endless = socket.create_connection(("127.0.0.1", port))
endless.sendall(b"GET /status HTTP/1.1\r\nHost: localhost\r\nX-Endless: ")
times = []
for i in range(20):
    endless.send(b"a" * 64) if i % 2 == 0 else None
    t = time.perf_counter()
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    c.sendall(f"GET /bitcoin/bitcurrent HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
    data = b""
    while True:
        chunk = c.recv(65536)
        if not chunk: break
        data += chunk
    times.append((time.perf_counter() - t) * 1000)
    assert data.startswith(b"HTTP/1.1 200"), data[:40]
    c.close()
    time.sleep(0.05)
print(f"opened {len(idle)} idle connections; normal client: median {statistics.median(times):.2f} ms, "
      f"max {max(times):.2f} ms over {len(times)} requests")
time.sleep(max(0, 10 - 20 * 0.05))
held = 0
for s in slow:
    try:
        s.setblocking(False)
        if s.recv(1, socket.MSG_PEEK) == b"": continue  # closed by the service
    except BlockingIOError:
        pass  # nothing to read: still open
    except OSError:
        continue
    held += 1
print(f"slow PUT bodies still held after 10 s: {held} of {len(slow)}")
wrk = subprocess.run(["wrk", "-t2", "-c100", "-d10s", "--latency", url], capture_output=True, text=True).stdout
print("wrk beside them:", " ".join(l.strip() for l in wrk.splitlines() if "Requests/sec" in l or l.strip().startswith("99%")))
stop.set()
PY
echo "== peak memory of the service: $(grep VmHWM /proc/$service/status | awk '{print $2/1024 " MB"}')"
