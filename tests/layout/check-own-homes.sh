#!/usr/bin/env bash
# Every entry of the suite runs with a home of its own (tikvora_add_test,
# tests/support/ownhome.cmake, labels it "own-home"): an entry added with a
# bare add_test would run in the user's home.
#   check-own-homes.sh CTEST BUILD_DIR
set -euo pipefail
ctest=$1
cd "$2"
without=$("$ctest" -N -LE '^own-home$' | grep -E '^ *Test +#' || true)
if [ -n "$without" ]; then
  echo "FAIL: these tests run without a home of their own (add them with tikvora_add_test):"
  echo "$without"
  exit 1
fi
echo "PASS: $("$ctest" -N | grep -cE '^ *Test +#') tests, each with a home of its own"
