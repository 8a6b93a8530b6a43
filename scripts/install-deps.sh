#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Does nothing when they are all there already.
set -euo pipefail

#   install-deps.sh             building and running
#   install-deps.sh --tests     and the tests' desktop: a notification daemon, a
#                               compositor, a tray, X and D-Bus tools, packaging checks
#   install-deps.sh --with-tools  and benchmarks, fuzzing and screenshots
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-websockets-dev qt6-wayland libmicrohttpd-dev libsqlite3-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libgstreamer-plugins-base1.0-dev
  qt6-translations-l10n
  libpcre2-dev rapidjson-dev libtomlplusplus-dev zlib1g-dev
  fonts-wqy-microhei
)
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--with-tools" ]; then
  packages+=(g++-aarch64-linux-gnu dpkg-dev file lintian desktop-file-utils appstream
             dunst weston xvfb xauth x11-utils trayer dbus-daemon dbus-bin systemd
             chromium nginx-light tinyproxy microsocks)
  # The page's test drives the browser from Node.js (playwright-core, from npm).
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi
if [ "${1:-}" = "--with-tools" ]; then
  # For benchmarks, fuzzing and screenshots.
  packages+=(libbenchmark-dev clang libclang-rt-dev xvfb imagemagick valgrind
             at-spi2-core dbus dbus-x11 python3 python3-pyatspi)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ...), or install sudo, then run this again." >&2
    exit 1
  fi
  sudo="sudo"
fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
# The tests start their own tinyproxy; the one its package starts for the whole machine is not wanted.
if [[ " ${missing[*]} " = *" tinyproxy "* ]] && command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  $sudo systemctl disable --now tinyproxy >/dev/null 2>&1 || true
fi
