#!/usr/bin/env bash
# How fast an alert reaches its user through the desktop notification (a real
# dunst on a private bus) and a push (a loopback receiver), and the window's
# refresh time with and without a push receiver that never answers.
#   scripts/bench-alert-reach.sh [alerts, default 20]
source "$(dirname "$0")/bench-build.sh" bench_alertreach
exec dbus-run-session --config-file=tests/data/desktop/session-bus.conf -- \
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c '
    dunst -config tests/data/desktop/dunstrc >/dev/null 2>&1 &
    for _ in $(seq 50); do dunstctl is-paused >/dev/null 2>&1 && break; sleep 0.1; done
    QT_QPA_PLATFORM=offscreen ./build-bench/bench/bench_alertreach "$1" 2>/dev/null
    kill %1' _ "${1:-20}"
