#!/usr/bin/env bash
# The program as a Wayland client, as on a desktop without X: under a
# headless Weston it shows its main window and, at an alert, its red alert
# window, through Qt's own Wayland platform; and the alert reaches the
# desktop's notification daemon (dunst, on this test's private bus) all the
# same. A screenshot of what Weston shows is kept with the test's artifacts.
#   under-weston.sh BUILD_DIR ARTIFACTS_DIR   (run inside a private D-Bus session)
set -euo pipefail
build=$1
artifacts=$2
source=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$artifacts"
# shellcheck source=../support/harness.sh
source "$source/tests/support/harness.sh"

# Weston's socket in the runtime folder of the script's own home.
weston --backend=headless-backend.so --use-pixman --socket=tikvora-test --width=1024 --height=720 \
  --idle-time=0 --debug >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$XDG_RUNTIME_DIR/tikvora-test" || fail "weston did not start"

# The notification daemon draws on an X server of its own; it is reached over D-Bus.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display") dunst -config "$source/tests/data/desktop/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
wait_for 10 dunstctl is-paused >/dev/null 2>&1 || fail "dunst did not start"

"$build/gateway/tikvora-quoted" --demo --listen 127.0.0.1:0 --state-dir "$work/state" 2>"$work/quoted.log" &
pids+=($!)
wait_for 10 grep -q "listening on" "$work/quoted.log" || fail "the quote service did not start"
url=$(grep -o 'http://[^ ]*/bitcoin/bitcurrent' "$work/quoted.log")

env -u DISPLAY WAYLAND_DISPLAY=tikvora-test QT_QPA_PLATFORM=wayland \
  QT_QPA_GENERIC_PLUGINS=tikvorawindowreport QT_PLUGIN_PATH="$build/tests/plugins" \
  TIKVORA_WINDOW_REPORT="$work/report.txt" TIKVORA_WINDOW_REPORT_ALERT=1 \
  TIKVORA_WINDOW_REPORT_HOLD="$work/shot-taken" \
  "$build/app/tikvora" --quote-url "$url" >"$work/tikvora.log" 2>&1 &
program=$!
pids+=($program)
wait_for 60 test -s "$work/report.txt" || fail "the program reported no alert"
wait_for 10 test "$(dunstctl count displayed)" -ge 1 || fail "no notification reached dunst"
sleep 0.5 # the last frame drawn
(cd "$work" && WAYLAND_DISPLAY=tikvora-test timeout 10 weston-screenshooter) || fail "no screenshot"
mv "$work"/wayland-screenshot-*.png "$artifacts/under-weston.png"
touch "$work/shot-taken"
wait "$program" || fail "the program ended with status $?"

grep -qx 'platform wayland' "$work/report.txt" || fail "not on Qt's Wayland platform"
grep -q '^status 状态：达到提醒条件！' "$work/report.txt" || fail "no alert raised"
grep -qx 'window Form1 shown' "$work/report.txt" || fail "the main window was not mapped"
grep -qx 'window Form2 shown' "$work/report.txt" || fail "the alert window was not mapped"
echo "PASS: main window and alert window mapped under Weston, notification shown; screenshot $artifacts/under-weston.png"
