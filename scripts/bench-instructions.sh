#!/usr/bin/env bash
# Instructions per document read, counted by callgrind, beside rapidjson's
# in-place parse of the same bytes: steady on a shared machine where
# wall-clock figures swing.
source "$(dirname "$0")/bench-build.sh" bench_quotedocument
bin=./build-bench/bench/bench_quotedocument
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for n in 10 10000 100000; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$bin" \
    --benchmark_filter="(rapidjson_insitu_noop|tikvora_read_quote_document)/$n\$" --benchmark_min_time=0.05 >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --tree=caller "$out/cg" > "$out/tree"
  python3 - "$out/tree" "$n" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().splitlines()
def per_call(name):
    calls = 0
    for line in lines:
        m = re.match(r'\s*([\d,]+) .*?\s(<|\*)\s+\?\?\?:(.*)', line)
        if not m:
            calls = 0 if not line.strip() else calls
            continue
        if m.group(2) == '<':
            c = re.search(r'\(([\d,]+)x\)', line)
            calls += int(c.group(1).replace(',', '')) if c else 0
        elif name in m.group(3):
            return int(m.group(1).replace(',', '')) / calls
        else:
            calls = 0
floor = per_call('inSituParseOnce(')
read = per_call('readOnce(')
print(f"{int(sys.argv[2]):5d} markets: rapidjson in-place parse {floor:,.0f} instructions, "
      f"tikvora read {read:,.0f} instructions: {read / floor:.2f} times")
PY
done
