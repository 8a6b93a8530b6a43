# What the tests' shell scripts share: a work folder of their own with a
# home of their own in it (ownhome.sh: what they start reads and writes no
# file of the user's), the processes they start ended with them, a failure
# shown with the logs, and waiting for a condition. Sourced; `work` and
# `pids` are then set.
work=$(mktemp -d)
chmod 700 "$work"
# shellcheck source=ownhome.sh
source "$(dirname "${BASH_SOURCE[0]}")/ownhome.sh"
own_home "$work/home"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.log "$work"/report.txt; do [ -f "$log" ] && { echo "--- $log"; tail -40 "$log"; }; done
  exit 1
}
# wait_for SECONDS COMMAND...: true once the command succeeds within that time.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
