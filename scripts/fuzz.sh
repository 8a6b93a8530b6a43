#!/usr/bin/env bash
# Builds the quote reading fuzzer with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs it for the given seconds (default 600).
# Findings land in ./fuzz-findings; the growing corpus in ./fuzz-corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
bash scripts/install-deps.sh --with-tools
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
  -DTIKVORA_BUILD_FUZZ=ON -DTIKVORA_BUILD_TESTS=OFF
cmake --build build-fuzz --target fuzz_quotedocument
mkdir -p fuzz-corpus fuzz-findings
./build-fuzz/tests/fuzz/fuzz_quotedocument fuzz-corpus tests/fuzz/corpus \
  -max_total_time="$seconds" -max_len=65536 -artifact_prefix=fuzz-findings/ -print_final_stats=1
