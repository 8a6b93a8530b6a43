#!/usr/bin/env bash
# What a proxy costs the quote service, in one run, direct and through each
# kind of proxy (Debian's tinyproxy for HTTP CONNECT, microsocks for SOCKS5)
# on loopback:
#  1. a stand-in Kraken stream ticks across a rule's line: from the tick to
#     the push's POST at a loopback receiver (the stream and the push both go
#     through the proxy), p50 and p99;
#  2. the service's CPU a minute with six stand-in streams (4 ticks a second
#     each) and REST stand-ins, no client, direct against through a proxy.
#   scripts/bench-proxies.sh [crossings, default 100]
source "$(dirname "$0")/bench-build.sh" tikvora-quoted fake_streams bench_servicealertreach
crossings=${1:-100}
for tool in tinyproxy microsocks; do
  command -v $tool >/dev/null || bash scripts/install-deps.sh --tests >/dev/null
done
http_port=18781
socks_port=18782
proxies=$(mktemp -d)
printf 'Port %s\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 100\nLogLevel Critical\nDisableViaHeader Yes\n' \
  "$http_port" >"$proxies/tinyproxy.conf"
tinyproxy -d -c "$proxies/tinyproxy.conf" >/dev/null 2>&1 &
http_proxy_pid=$!
microsocks -i 127.0.0.1 -p $socks_port >/dev/null 2>&1 &
socks_proxy_pid=$!
sleep 1
ways=("direct" "http://127.0.0.1:$http_port" "socks5://127.0.0.1:$socks_port" "socks5h://127.0.0.1:$socks_port")
way_options() { [ "$1" = direct ] && echo "--proxy direct" || echo "--proxy $1 --proxy-loopback"; }

echo "== tick to push ($crossings crossings each)"
for way in "${ways[@]}"; do
  # shellcheck disable=SC2046 # the options are words
  ./build-bench/bench/bench_servicealertreach ./build-bench/gateway/tikvora-quoted tests/data/stream-messages \
    "$crossings" $(way_options "$way") | grep "tick to" | sed "s|^|$way: |"
done

echo "== the service's CPU a minute, six streams at 4 ticks/s, no client"
service_port=18795
source scripts/standins.sh
start_standins 250
trap 'kill $standin_rest $standin_streams $http_proxy_pid $socks_proxy_pid ${service:-} 2>/dev/null || true; rm -rf "$state" "$proxies"' EXIT
for way in direct "http://127.0.0.1:$http_port" "socks5://127.0.0.1:$socks_port"; do
  # shellcheck disable=SC2046
  ./build-bench/gateway/tikvora-quoted --listen 127.0.0.1:$service_port --state-dir "$state" --no-history \
    "${standin_options[@]}" $(way_options "$way") 2>/dev/null &
  service=$!
  sleep 25 # the first round over, every stream up
  read -r c0 < <(cat /proc/$service/task/*/schedstat | awk '{c += $1} END {printf "%.0f\n", c}')
  sleep 60
  read -r c1 < <(cat /proc/$service/task/*/schedstat | awk '{c += $1} END {printf "%.0f\n", c}')
  fresh=$(curl -s "http://127.0.0.1:$service_port/status" \
    | python3 -c 'import json, sys; print(sum(e["state"] == "fresh" for e in json.load(sys.stdin)["exchanges"]))')
  echo "$way: $(((c1 - c0) / 1000000)) ms CPU/min ($fresh of 6 exchanges fresh)"
  kill $service; wait $service 2>/dev/null || true
  service=""
done
