#!/usr/bin/env bash
# The quote service's front under load and under attack, on loopback:
#  1. wrk, 100 connections, 10 s, on the document: requests/s and latency;
#  2. 2,000 idle connections and one client sending an endless header held
#     open, while a normal client asks 20 times: its answer times;
#  3. the service's peak memory over all of it.
source "$(dirname "$0")/bench-build.sh" tikvora-quoted
command -v wrk >/dev/null || { sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y --no-install-recommends wrk >/dev/null; }
port=18797
./build-bench/gateway/tikvora-quoted --demo --listen 127.0.0.1:$port 2>/dev/null &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
sleep 0.5
url=http://127.0.0.1:$port/bitcoin/bitcurrent

echo "== wrk, 100 connections, 10 s"
wrk -t2 -c100 -d10s --latency "$url" | sed -n '1,20p'

echo "== a normal client while 2,000 idle connections and one endless header are held"
ulimit -n 8192
python3 - "$port" <<'PY'
import socket, sys, time, statistics
port = int(sys.argv[1])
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
PY
echo "== peak memory of the service: $(grep VmHWM /proc/$service/status | awk '{print $2/1024 " MB"}')"
