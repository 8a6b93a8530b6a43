#!/usr/bin/env bash
# Start-up of the program's windows against a bare Qt window with the same
# frame (bench/barewindow.cpp: table, status bar, tray icon; Qt Widgets
# alone): peak resident memory and wall time from start to the first paint,
# each program started in turn with the other (A B A B ...) under Xvfb, on a
# private D-Bus session as on a desktop.
#   scripts/startup-bench.sh [runs, default 20]
source "$(dirname "$0")/bench-build.sh" bench_startup bench_barewindow tikvora-sound
runs=${1:-20}
if [ -z "${TIKVORA_BENCH_INNER:-}" ]; then
  exec env TIKVORA_BENCH_INNER=1 dbus-run-session --config-file=tests/data/desktop/session-bus.conf -- \
    xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb
measure() { # program -> "peak-KiB seconds"
  /usr/bin/time -f '%M %e' "$1" 2>&1 >/dev/null | tail -1
}
program=./build-bench/bench/bench_startup
bare=./build-bench/bench/bench_barewindow
measure "$program" >/dev/null # warm the file cache
measure "$bare" >/dev/null
: >/tmp/startup-program.txt
: >/tmp/startup-bare.txt
for _ in $(seq "$runs"); do
  measure "$program" >>/tmp/startup-program.txt
  measure "$bare" >>/tmp/startup-bare.txt
done
python3 - "$runs" <<'PY'
import statistics, sys
def read(path):
    rows = [line.split() for line in open(path) if line.strip()]
    return [int(r[0]) for r in rows], [float(r[1]) for r in rows]
pm, pt = read("/tmp/startup-program.txt")
bm, bt = read("/tmp/startup-bare.txt")
ratios = sorted(a / b for a, b in zip(pm, bm))
med = statistics.median
print(f"program's windows: peak {med(pm)/1024:.1f} MiB (min {min(pm)/1024:.1f}, max {max(pm)/1024:.1f}), "
      f"first paint {med(pt)*1000:.0f} ms (min {min(pt)*1000:.0f}, max {max(pt)*1000:.0f})")
print(f"bare window:       peak {med(bm)/1024:.1f} MiB (min {min(bm)/1024:.1f}, max {max(bm)/1024:.1f}), "
      f"first paint {med(bt)*1000:.0f} ms (min {min(bt)*1000:.0f}, max {max(bt)*1000:.0f})")
print(f"peak memory, program / bare, run by run: median {med(ratios):.3f} (min {ratios[0]:.3f}, max {ratios[-1]:.3f}); "
      f"{sys.argv[1]} runs each, interleaved")
PY
