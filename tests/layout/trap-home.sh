#!/usr/bin/env bash
# The tests keep out of the user's home: COMMAND (the whole suite, as
# scripts/test.sh runs it) runs with HOME at a made-up user's home and no
# XDG folder set, as a program that ignored its test's own home would find
# it. That home has a rules file with rules that fire in the demo and push
# to a receiver on loopback that records what it gets (the trap is tried
# first with the build's tikvora-quoted: it pushes when read). Afterwards
# nothing may have arrived, nothing in that home may have changed, and, where
# the file system keeps access times, the rules file may not have been read.
#   trap-home.sh BUILD_DIR COMMAND...     (the command's status, else the trap's)
set -uo pipefail
build=$(cd "$1" && pwd)
shift
trap_dir=$(mktemp -d)
chmod 700 "$trap_dir"
recorder=
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
  rm -rf "$trap_dir"
}
trap cleanup EXIT
home=$trap_dir/home
mkdir -p "$home/.config/tikvora" "$home/.local/state/tikvora" "$home/.cache"

node "$(dirname "$0")/../support/recording-receiver.mjs" "$trap_dir/port" "$trap_dir/received.log" &
recorder=$!
for _ in $(seq 100); do [ -s "$trap_dir/port" ] && break; sleep 0.1; done
[ -s "$trap_dir/port" ] || { echo "trap-home: the recording receiver did not start" >&2; exit 1; }
receiver=http://127.0.0.1:$(cat "$trap_dir/port")
cat >"$home/.config/tikvora/rules.toml" <<TOML
# The home of no real user: a program of the tests that reads this file
# pushes its alerts to a recording receiver, and the test run fails.
push = ["$receiver/top", "trap"]

[receiver.trap]
kind = "webhook"
url = "$receiver/trap"

[receiver.phone]
kind = "webhook"
url = "$receiver/phone"

[[rule]]
name = "trap Binance"
market = "Binance"
above_usd = 1

[[rule]]
name = "trap Kraken"
market = "Kraken"
below_usd = 100000000

[[rule]]
name = "trap spread"
spread = ["Kraken", "Coinbase"]
above_yuan = -100000000
TOML
chmod 600 "$home/.config/tikvora/rules.toml"

# The trap pushes when read: the demo service, given a copy and told to push, pushes at once.
mkdir -p "$trap_dir/try"
cp "$home/.config/tikvora/rules.toml" "$trap_dir/try/rules.toml"
env HOME="$trap_dir/try" XDG_CONFIG_HOME="$trap_dir/try/config" XDG_STATE_HOME="$trap_dir/try/state" \
  DBUS_SESSION_BUS_ADDRESS= "$build/gateway/tikvora-quoted" --demo --push --no-notifications --no-history \
  --listen 127.0.0.1:0 --state-dir "$trap_dir/try/state" --rules "$trap_dir/try/rules.toml" \
  2>"$trap_dir/try/quoted.log" &
tried=$!
for _ in $(seq 150); do [ -s "$trap_dir/received.log" ] && break; sleep 0.1; done
kill "$tried" 2>/dev/null
wait "$tried" 2>/dev/null
if ! grep -q '^POST /trap ' "$trap_dir/received.log" 2>/dev/null; then
  echo "trap-home: the demo service read the trap's rules and pushed nothing; the trap catches nothing:" >&2
  cat "$trap_dir/try/quoted.log" >&2
  exit 1
fi
sleep 1 # the other pushes of that onset
: >"$trap_dir/received.log"

# What the home holds: each entry's kind, size, mode and time of change, and each file's content.
listing() {
  (cd "$home" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort \
    && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}
listing >"$trap_dir/before.txt"
# A read brings a file's access time forward where it is older than its change (relatime) or always
# (strictatime); with noatime it says nothing, and the receiver is the witness alone.
rules=$home/.config/tikvora/rules.toml
touch -a -d "@$(($(stat -c %Y "$rules") - 86400))" "$rules"
probe=$trap_dir/probe
echo probe >"$probe"
touch -a -d "@$(($(stat -c %Y "$probe") - 86400))" "$probe"
probe_atime=$(stat -c %X "$probe")
cat "$probe" >/dev/null
atimes_kept=no
[ "$(stat -c %X "$probe")" != "$probe_atime" ] && atimes_kept=yes
rules_atime=$(stat -c %X "$rules")

status=0
env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_RUNTIME_DIR \
  HOME="$home" "$@" || status=$?

sleep 2 # a push under way arrives
caught=0
if [ "$atimes_kept" = yes ] && [ "$(stat -c %X "$rules")" != "$rules_atime" ]; then
  echo "trap-home: FAIL: a test read $rules (the made-up user's rules file)" >&2
  caught=1
fi
listing >"$trap_dir/after.txt"
if ! diff -u "$trap_dir/before.txt" "$trap_dir/after.txt" >"$trap_dir/changed.txt"; then
  echo "trap-home: FAIL: a test changed the made-up user's home:" >&2
  grep '^[-+][^-+]' "$trap_dir/changed.txt" >&2
  caught=1
fi
if [ -s "$trap_dir/received.log" ]; then
  echo "trap-home: FAIL: a test pushed the made-up user's alerts (rules read from their home):" >&2
  head -20 "$trap_dir/received.log" >&2
  caught=1
fi
if [ "$caught" -eq 0 ]; then
  [ "$atimes_kept" = yes ] && read_check="not read" || read_check="reads not seen (no access times here)"
  echo "trap-home: the made-up user's home unchanged, its rules file $read_check, nothing pushed"
fi
[ "$status" -ne 0 ] && exit "$status"
exit "$caught"
