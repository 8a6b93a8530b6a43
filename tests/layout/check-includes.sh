#!/usr/bin/env bash
# Each library may include the headers of itself and of the libraries it
# links (directly or through others), never those of a library above it or
# beside it: a header-only type (a struct in a .h) can be included the wrong
# way and still link, so the build alone does not catch it.
#   check-includes.sh ROOMS_FILE
# ROOMS_FILE, written by CMake, has for each target four lines:
#   target NAME / dir SOURCE_DIR / sources FILE;FILE… / links LIB;LIB…
set -euo pipefail
declare -A dir_of sources_of links_of owner
targets=()
while read -r key value; do
  case $key in
    target) t=$value; targets+=("$t") ;;
    dir) dir_of[$t]=$value ;;
    sources) sources_of[$t]=$value ;;
    links) links_of[$t]=$value ;;
  esac
done <"$1"

# Which target each file belongs to, by its path from the project's root.
root=$(cd "$(dirname "$0")/../.." && pwd)
for t in "${targets[@]}"; do
  IFS=';' read -r -a files <<<"${sources_of[$t]}"
  for f in "${files[@]}"; do
    [ -n "$f" ] || continue
    [[ $f = /* ]] || f="${dir_of[$t]}/$f"
    owner[${f#"$root"/}]=$t
  done
done

# What each target may use: itself and the closure of what it links.
declare -A may
for t in "${targets[@]}"; do
  reach=" $t "
  queue=("$t")
  while [ ${#queue[@]} -gt 0 ]; do
    u=${queue[0]}
    queue=("${queue[@]:1}")
    IFS=';' read -r -a deps <<<"${links_of[$u]:-}"
    for d in "${deps[@]}"; do
      [ -n "${dir_of[$d]:-}" ] || continue # Qt, system libraries
      [[ $reach = *" $d "* ]] && continue
      reach+="$d "
      queue+=("$d")
    done
  done
  may[$t]=$reach
done

wrong=0
for file in "${!owner[@]}"; do
  t=${owner[$file]}
  [ -f "$root/$file" ] || continue
  while IFS= read -r included; do
    u=${owner[$included]:-}
    [ -n "$u" ] || continue # not a header of the project's libraries
    if [[ ${may[$t]} != *" $u "* ]]; then
      echo "$file ($t) includes $included ($u), which $t does not link: an include that runs the wrong way"
      wrong=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$root/$file")
done
[ $wrong -eq 0 ] && echo "every include runs down: ${#targets[@]} libraries, ${#owner[@]} files"
exit $wrong
