#!/usr/bin/env bash
# The example configuration (packaging/nginx-tikvora.conf) in a real nginx
# in front of the service: CLIENTS programs asking for the document at the
# same moment, again and again for a few seconds, reach the service a few
# times a second at most, and the page and its events pass through.
#   behind-nginx.sh TIKVORA_QUOTED [CLIENTS, default 200] [SECONDS, default 3]
set -euo pipefail
service=$1
clients=${2:-200}
seconds=${3:-3}
source=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../support/harness.sh
source "$source/tests/support/harness.sh"
# Debian puts nginx in /usr/sbin, on root's PATH only.
nginx=$(PATH=$PATH:/usr/sbin:/sbin command -v nginx) || fail "nginx is missing: bash scripts/install-deps.sh --tests"
# A port below the range the kernel gives outgoing connections (one of those
# may hold a port nobody listens on), that nothing listens on now.
free_port() {
  local port
  for port in $(shuf -i 20000-32000 -n 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

"$service" --demo --interval 1 --no-history --listen 127.0.0.1:0 --state-dir "$work/state" 2>"$work/quoted.log" &
pids+=($!)
wait_for 10 grep -q "listening on" "$work/quoted.log" || fail "the quote service did not start"
upstream=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/quoted.log" | head -1)
# Another program may take the port between the look and nginx's bind: then another port.
started=no
for _ in 1 2 3 4 5; do
port=$(free_port)

# The example as it is, with this test's ports and cache folder.
sed -e "s|127\.0\.0\.1:8787|$upstream|g" -e "s|listen 8780|listen 127.0.0.1:$port|" \
  -e "s|/var/cache/nginx/tikvora|$work/cache|" "$source/packaging/nginx-tikvora.conf" >"$work/tikvora.conf"
# As root, nginx's workers would run as nobody, who may not write this test's folder.
worker_user=""
[ "$(id -u)" -eq 0 ] && worker_user="user root;"
cat >"$work/nginx.conf" <<CONF
$worker_user
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
    log_format upstream '\$upstream_addr \$upstream_cache_status \$status \$msec';
    access_log $work/access.log upstream;
    log_subrequest on; # the background updates of the cache reach the service too
    client_body_temp_path $work/client;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    include $work/tikvora.conf;
}
CONF
"$nginx" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' 2>"$work/nginx.log" &
nginx_pid=$!
pids+=($nginx_pid)
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
wait_for 10 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null || ! kill -0 $nginx_pid 2>/dev/null"
listens && { started=yes; break; }
grep -q "Address already in use" "$work/nginx.log" || break
done
[ "$started" = yes ] || fail "nginx did not start"
url="http://127.0.0.1:$port/bitcoin/bitcurrent"

# Every client at once, once every 100 ms, for a few seconds.
urls=$(for _ in $(seq "$clients"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$url"; done)
start=$(date +%s.%N)
for _ in $(seq $((seconds * 10))); do
  curl --parallel --parallel-max "$clients" --no-progress-meter -s -w '%{http_code}\n' --config - <<<"$urls" >>"$work/codes.txt" &
  sleep 0.1
done
wait_for 30 test "$(wc -l <"$work/codes.txt")" -ge $((clients * seconds * 10)) || true
elapsed=$(echo "$(date +%s.%N) - $start" | bc)
answered=$(grep -c '^200$' "$work/codes.txt" || true)
asked=$((clients * seconds * 10))
# What reached the service: the requests nginx passed upstream.
reached=$(awk '$1 != "-"' "$work/access.log" | wc -l)
per_second=$(echo "scale=1; $reached / $elapsed" | bc)
echo "$asked requests from $clients clients at once in ${elapsed%.*} s: $answered answered 200; $reached reached the service ($per_second a second)"
[ "$answered" -eq "$asked" ] || fail "not every request was answered"
[ "$(echo "$per_second <= 5" | bc)" -eq 1 ] || fail "the service saw more than a few requests a second"

# (read whole before it is looked at: grep -q would end the pipe early, and curl's broken pipe fail it)
page=$(curl -s --max-time 20 "http://127.0.0.1:$port/" || true)
grep -q '<title>Tikvora 行情图</title>' <<<"$page" || fail "the page does not pass"
curl -s -N --max-time 3 "http://127.0.0.1:$port/events" >"$work/events.txt" || true
grep -q '^data: {' "$work/events.txt" || fail "the events do not pass"
# Nothing but reading passes, and no key: the rules cannot be changed, nor read with their push addresses, from here.
key=$(cat "$XDG_CONFIG_HOME/tikvora/owner-key")
[ -n "$key" ] || fail "no key"
put=$(curl -s -o /dev/null -w '%{http_code}' -X PUT -H 'Content-Type: application/json' -H "Authorization: Bearer $key" \
  --data '{"rules": []}' "http://127.0.0.1:$port/rules")
[ "$put" = 405 ] || fail "a PUT passes nginx ($put)"
read_rules=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $key" "http://127.0.0.1:$port/rules")
[ "$read_rules" = 401 ] || fail "the key passes nginx ($read_rules)"
# Only the names it is written for: another (a site's name made to point here) gets its connection closed, nothing read.
for path in /alerts /status /bitcoin/bitcurrent; do
  other=$(curl -s -o "$work/other.txt" -w '%{http_code}' -H 'Host: rebound.example' "http://127.0.0.1:$port$path" || true)
  [ "$other" = 000 ] && [ ! -s "$work/other.txt" ] || fail "another Host reads $path through nginx ($other)"
done
# The rules file's path (it names the user's home) is the owner's alone; the way to the key is not passed on.
alerts=$(curl -s --max-time 20 "http://127.0.0.1:$port/alerts" || true)
[ -n "$alerts" ] || fail "/alerts does not pass"
grep -q '"path"' <<<"$alerts" && fail "/alerts gives the rules file's path through nginx"
challenge=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/owner/challenge")
[ "$challenge" = 404 ] || fail "/owner/ passes nginx ($challenge)"
echo "PASS: the example configuration caches the document for many programs; the page and its events pass; nothing is changed through it; only its own names are answered"
