#!/usr/bin/env bash
# The document stage through the real window, 10 / 10,000 / 100,000 markets,
# beside rapidjson's in-place parse of the same bytes: once offscreen, once
# under Xvfb with the accessibility bridge on, as on a desktop session.
source "$(dirname "$0")/bench-build.sh" bench_documentstage
bench=./build-bench/bench/bench_documentstage
args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@")
echo "== offscreen"
QT_QPA_PLATFORM=offscreen "$bench" "${args[@]}"
echo "== Xvfb, accessibility bridge on"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
xvfb-run -a dbus-run-session -- bash -c \
  '/usr/libexec/at-spi-bus-launcher --launch-immediately & sleep 1; "$@"; kill %1' bench "$bench" "${args[@]}"
