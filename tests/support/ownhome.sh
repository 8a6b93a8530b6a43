#!/usr/bin/env bash
# A home of a test's own, so that no test reads or writes the user's files
# (their rules file, owner key, alert state, browser profile): HOME and
# every XDG folder inside FOLDER, emptied first.
#   source ownhome.sh; own_home FOLDER     exports them in this shell
#   ownhome.sh FOLDER COMMAND...           runs COMMAND with them (CTest's entries, tests/support/ownhome.cmake)
own_home() {
  local root=$1
  case $root in /?*) ;; *) echo "own_home: $root is no absolute folder" >&2; return 1 ;; esac
  # Emptied only when it is a test's home already: a mistaken argument removes nothing of anyone's.
  if [ -e "$root" ]; then
    [ -f "$root/.tikvora-test-home" ] || { echo "own_home: $root is not a test's home" >&2; return 1; }
    rm -rf "$root"
  fi
  mkdir -p "$root/config" "$root/state" "$root/cache" "$root/data" "$root/runtime"
  touch "$root/.tikvora-test-home"
  chmod 700 "$root" "$root/runtime"
  export HOME=$root XDG_CONFIG_HOME=$root/config XDG_STATE_HOME=$root/state XDG_CACHE_HOME=$root/cache \
    XDG_DATA_HOME=$root/data XDG_RUNTIME_DIR=$root/runtime
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  [ $# -ge 2 ] || { echo "usage: ownhome.sh FOLDER COMMAND..." >&2; exit 2; }
  own_home "$1"
  shift
  exec "$@"
fi
