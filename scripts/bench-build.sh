# What every benchmark script does first, sourced with the targets it runs:
#   source "$(dirname "$0")/bench-build.sh" TARGET...
# it goes to the project's folder, installs the tools (valgrind, Google
# Benchmark, Xvfb…) and builds the targets optimised (Release) into
# ./build-bench, with the benchmarks and without the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/install-deps.sh --with-tools >/dev/null
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIKVORA_BUILD_BENCH=ON -DTIKVORA_BUILD_TESTS=OFF >/dev/null
[ $# -eq 0 ] || cmake --build build-bench --target "$@" >/dev/null
# What the benchmarks start reads and writes no file of the user's: a home of their own, emptied at each run.
# shellcheck source=../tests/support/ownhome.sh
source tests/support/ownhome.sh
own_home "$PWD/build-bench/home"
