#!/usr/bin/env bash
# Installs what is missing, builds, and starts the quote service and the
# program together; the service stops when the program ends.
#   scripts/run.sh           live quotes from the exchanges
#   scripts/run.sh --demo    simulated markets, no internet needed
# Run it as yourself: it asks for sudo only to install packages.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "${SUDO_USER}" != root ]; then
  echo "Please run this without sudo: bash scripts/run.sh" >&2
  echo "(it asks for sudo itself, only to install packages; a desktop program should not run as root)" >&2
  exit 1
fi
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null

./build/gateway/tikvora-quoted "$@" &
gateway=$!
trap 'kill "$gateway" 2>/dev/null; wait "$gateway" 2>/dev/null || true' EXIT INT TERM
./build/tikvora
