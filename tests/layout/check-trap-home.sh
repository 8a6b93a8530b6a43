#!/usr/bin/env bash
# The trap of trap-home.sh catches: the demo service started in the made-up
# user's home, told to push and given their rules file, reads it and pushes,
# and makes their owner key; a command that leaves the home alone passes.
#   check-trap-home.sh BUILD_DIR
set -uo pipefail
build=$1
trap_home=$(dirname "$0")/trap-home.sh
caught=$(bash "$trap_home" "$build" bash -c "timeout 5 '$build/gateway/tikvora-quoted' --demo --push \
  --rules \"\$HOME/.config/tikvora/rules.toml\" --no-history --no-notifications --listen 127.0.0.1:0 2>/dev/null; true" 2>&1)
status=$?
[ "$status" -eq 1 ] || { echo "FAIL: a reader of the home was not caught (status $status):"; echo "$caught"; exit 1; }
for said in "pushed the made-up user's alerts" "changed the made-up user's home" "owner-key"; do
  grep -qF "$said" <<<"$caught" || { echo "FAIL: the trap did not say \"$said\":"; echo "$caught"; exit 1; }
done
left=$(bash "$trap_home" "$build" true 2>&1) || { echo "FAIL: a command that touches nothing was caught:"; echo "$left"; exit 1; }
echo "PASS: the trap home catches the demo service reading it; $left"
