#!/usr/bin/env bash
# Builds the Debian package from ./build and checks it: lintian (no errors),
# the desktop entry and the AppStream data as installed, and that the
# installed programs start: the quote service answers in demo mode and the
# program keeps its window up offscreen.
set -euo pipefail
cd "$(dirname "$0")/../build"
root=$(mktemp -d)
trap 'kill $gateway 2>/dev/null || true; rm -rf "$root"' EXIT
gateway=
# What the check and the installed programs read and write goes to a home of its own, never the user's.
# shellcheck source=../tests/support/ownhome.sh
source ../tests/support/ownhome.sh
own_home "$root/home"
rm -f ./*.deb
cpack -G DEB >/dev/null 2>&1
deb=$(ls ./*.deb)
echo "package: $deb"

lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -n "$lintian_out" ] && echo "$lintian_out"
if grep -q '^E:' <<<"$lintian_out"; then
  echo "lintian reports errors" >&2
  exit 1
fi

dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/tikvora.desktop"
desktop-file-validate "$root/usr/share/applications/tikvora-chart.desktop"
grep -q '^Exec=tikvora-quoted --open-page$' "$root/usr/share/applications/tikvora-chart.desktop"
test -s "$root/usr/share/doc/tikvora/examples/nginx-tikvora.conf"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml
test -s "$root/usr/share/man/man1/tikvora.1.gz"
test -s "$root/usr/share/man/man1/tikvora-quoted.1.gz"
grep -q '^ExecStart=/usr/bin/tikvora-quoted --listen 127.0.0.1:' "$root/usr/lib/systemd/user/tikvora-quoted.service"
test -s "$root/usr/lib/tikvora/tikvora-sound.so"
dpkg-deb -f "$deb" Depends | grep -q 'qt6-wayland' || { echo "the package does not depend on qt6-wayland" >&2; exit 1; }
dpkg-deb -f "$deb" Recommends | grep -q 'gnome-shell-extension-appindicator' \
  || { echo "the package does not recommend the AppIndicator extension" >&2; exit 1; }

# The installed quote service answers in demo mode.
port=18787
"$root/usr/bin/tikvora-quoted" --demo --listen "127.0.0.1:$port" 2>/dev/null &
gateway=$!
answer=
for _ in $(seq 50); do
  # The server may keep the connection open: read what arrives within a second.
  answer=$( { exec 3<>"/dev/tcp/127.0.0.1/$port" \
             && printf 'GET /bitcoin/bitcurrent HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$port" >&3 \
             && timeout 1 cat <&3; } 2>/dev/null || true)
  [ -n "$answer" ] && break
  sleep 0.1
done
grep -q '^HTTP/1.1 200' <<<"$answer" && grep -q '"btc"' <<<"$answer" || { echo "tikvora-quoted did not answer" >&2; exit 1; }
echo "installed tikvora-quoted answers on port $port"

# The installed program starts and stays up with its window (offscreen).
status=0
QT_QPA_PLATFORM=offscreen timeout 4 "$root/usr/bin/tikvora" 2>"$root/tikvora.log" || status=$?
if [ "$status" -ne 124 ]; then
  echo "tikvora ended with status $status:" >&2
  cat "$root/tikvora.log" >&2
  exit 1
fi
echo "installed tikvora ran until stopped"
echo "package checks passed"
