#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every
# test (headless). Works as a normal user (sudo is asked for only to install
# packages) and as root.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
# playwright-core for the page's test, as locked (it drives Debian's chromium; no browser is downloaded).
(cd tests/page && npm ci --no-audit --no-fund --loglevel=error)
bash scripts/build.sh -DTIKVORA_WERROR=ON
# The suite and the package's check, in a made-up user's home that they must leave alone
# (tests/layout/trap-home.sh): each test has a home of its own.
bash tests/layout/trap-home.sh build \
  bash -c 'cd build && ctest --output-on-failure --timeout 300 && bash ../scripts/package-check.sh'
