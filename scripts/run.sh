#!/usr/bin/env bash
# Installs what is missing, builds, and starts the quote service and the
# program together; the service stops when the program ends.
#   scripts/run.sh            live quotes from the exchanges
#   scripts/run.sh --demo     simulated markets, no internet needed (--seed N: another walk)
#   scripts/run.sh --port N   the service on port N instead of 8787 (when 8787 is taken)
#   scripts/run.sh --page     also open the service's page (charts, alert rules) in the browser, as its
#                             owner; while a service runs on the port (an earlier run.sh's), open only its page
# Other options go to the quote service (see tikvora-quoted --help).
# Run it as yourself: it asks for sudo only to install packages.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "${SUDO_USER}" != root ]; then
  echo "Please run this without sudo: bash scripts/run.sh" >&2
  echo "(it asks for sudo itself, only to install packages; a desktop program should not run as root)" >&2
  exit 1
fi

port=8787
page=false
service_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --page) page=true; shift ;;
    --port) port=${2:-}; shift $(( $# >= 2 ? 2 : 1 )) ;;
    --port=*) port=${1#--port=}; shift ;;
    *) service_options+=("$1"); shift ;;
  esac
done
if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "--port needs a port number from 1 to 65535, not \"$port\"" >&2
  exit 2
fi

build=${TIKVORA_BUILD_DIR:-build}
quoted="$build/gateway/tikvora-quoted"
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
# The page's address carries a one-time code for the owner's key: given to the browser through a file of the
# user's alone (tikvora-quoted --open-page), never on a command line every account can read.
open_page() { "$quoted" --open-page --listen "127.0.0.1:$port"; }
again="bash scripts/run.sh --page"
[ "$port" = 8787 ] || again+=" --port $port"

# The service of an earlier run (in another terminal) is running: its page alone. --open-page makes the
# program on the port prove that it is this user's service before it gives a code.
if $page && [ -x "$quoted" ] && listening; then
  echo "The quote service on port $port is running: opening its page (the charts and alert rules) in the browser."
  open_page
  exit
fi

bash scripts/install-deps.sh
[ -f "$build/app/tikvora" ] || echo "Building Tikvora (the first time takes a few minutes)..."
# The program and the service only: the tests are the test command's.
if ! log=$(TIKVORA_TARGETS="tikvora tikvora-quoted" bash scripts/build.sh 2>&1); then
  echo "$log" >&2
  echo "The build failed; the messages above say why." >&2
  exit 1
fi

service=""
program=""
stop() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$service" ] || kill "$service" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$quoted" --listen "127.0.0.1:$port" "${service_options[@]}" &
service=$!
# The window's first refresh comes half a second after it opens: wait until
# the service listens, or say why it never will.
for _ in $(seq 100); do
  if ! kill -0 "$service" 2>/dev/null; then
    wait "$service" || true
    service=""
    echo "The quote service did not start. If port $port is taken (by an installed service, say)," >&2
    echo "choose another one: bash scripts/run.sh --port 8788" >&2
    echo "(if it is an earlier run.sh's, $again opens its page)" >&2
    exit 1
  fi
  listening && break
  sleep 0.1
done

# The service's page, with a one-time code that gives its owner the key to change the alert rules there.
if $page && open_page; then
  echo "The charts and alert rules: opened in the browser ($again opens them again)"
else
  echo "The charts and alert rules: $("$quoted" --page --listen "127.0.0.1:$port" 2>/dev/null)"
  echo "(the address is good once, within five minutes; $again opens the page anew)"
fi

url="http://127.0.0.1:$port/bitcoin/bitcurrent"
# The demo's prices are made up: the window pushes none of its alerts on them to the phone (TIKVORA_ALERT_URL).
window_env=()
for option in "${service_options[@]}"; do
  [ "$option" != --demo ] || window_env=(-u TIKVORA_ALERT_URL)
done
# In the background, so that a signal to this script is handled at once.
env "${window_env[@]}" TIKVORA_QUOTE_URL="$url" "$build/app/tikvora" --quote-url "$url" &
program=$!
status=0
wait "$program" || status=$?
program=""
exit "$status"
