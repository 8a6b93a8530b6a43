#!/usr/bin/env bash
# Installs what is missing, builds, and starts the quote service and the
# program together; the service stops when the program ends.
#   scripts/run.sh           live quotes from the exchanges
#   scripts/run.sh --demo    simulated markets, no internet needed
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

./build/gateway/tikvora-quoted "$@" &
gateway=$!
trap 'kill "$gateway" 2>/dev/null; wait "$gateway" 2>/dev/null || true' EXIT INT TERM
./build/tikvora
