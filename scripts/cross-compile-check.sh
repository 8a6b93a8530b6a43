#!/usr/bin/env bash
# Compiles the sources of some libraries for another processor, to catch
# code that holds on this one only. Used by the tests:
#   scripts/cross-compile-check.sh TRIPLET LIST...
# Each LIST (written by the build) has lines "dir D", "source S",
# "include I", "define D" and "option O" for one library.
set -euo pipefail
triplet=$1
shift
compiler="${triplet}-g++"
if ! command -v "$compiler" >/dev/null; then
  echo "$compiler is missing: install g++-${triplet} (bash scripts/install-deps.sh --tests does)" >&2
  exit 1
fi
status=0
for list in "$@"; do
  dir=$(sed -n 's/^dir //p' "$list")
  flags=(-std=gnu++17 -fPIC -c -o /dev/null)
  while read -r kind value; do
    [ -n "${value:-}" ] || continue
    case "$kind" in
      # The host's own headers come after the target's, so that only
      # libraries without a target copy (rapidjson, PCRE2) are taken there.
      include) if [ "$value" = /usr/include ]; then flags+=(-idirafter "$value"); else flags+=("-I$value"); fi ;;
      define) flags+=("-D$value") ;;
      option) flags+=("$value") ;;
    esac
  done <"$list"
  while read -r kind value; do
    [ "$kind" = source ] && [[ "$value" == *.cpp ]] || continue
    case "$value" in /*) file=$value ;; *) file="$dir/$value" ;; esac
    if ! "$compiler" "${flags[@]}" "$file"; then
      echo "does not compile for $triplet: $file" >&2
      status=1
    fi
  done <"$list"
done
[ $status -eq 0 ] && echo "compiled for $triplet: $(sed -n 's/^source \(.*\.cpp\)$/\1/p' "$@" | wc -l) files"
exit $status
