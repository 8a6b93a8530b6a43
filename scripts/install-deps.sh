#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Does nothing when they are all there already.
set -euo pipefail

#   install-deps.sh             building and running
#   install-deps.sh --tests     and the tests' desktop: a notification daemon, a
#                               compositor, a tray, X and D-Bus tools, packaging checks
#   install-deps.sh --with-tools  and benchmarks, fuzzing and screenshots
#   install-deps.sh --windows   and the Windows release: the MinGW-w64 cross compiler,
#                               wine64, NSIS, the Debian sources the toolchain is built from
#                               (a deb-src list of the same archive is added), Xvfb for the
#                               tests under wine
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

if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
             mingw-w64-x86-64-dev wine wine64 nsis osslsigncode zip unzip dpkg-dev
             qt6-base-dev-tools qt6-shadertools-dev qt6-shader-baker qt6-l10n-tools
             qt6-translations-l10n xvfb xauth imagemagick
             x11-utils xdotool fonts-wqy-microhei
             # what wine's X11 driver loads (libwine recommends them; installs here take no recommends)
             libgl1 libgl1-mesa-dri libosmesa6 libgnutls30 libxcomposite1 libxcursor1 libxfixes3 libxi6
             libxinerama1 libxrandr2 libxrender1 libxxf86vm1 fonts-wine
             chromium)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The Windows toolchain is built from Debian's own sources: apt-get source needs a
# deb-src list of the same archive the binary packages come from.
need_sources=0
if [ "${1:-}" = "--windows" ] && ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_sources=1
fi
[ ${#missing[@]} -eq 0 ] && [ $need_sources -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root (apt-get install ...), or install sudo, then run this again." >&2
    exit 1
  fi
  sudo="sudo"
fi
if [ $need_sources -eq 1 ]; then
  src=/etc/apt/sources.list.d/debian.sources
  [ -f "$src" ] || src=/etc/apt/sources.list
  if [ "$src" = /etc/apt/sources.list.d/debian.sources ]; then
    # The same URIs and suites, as source lists.
    sed 's/^Types: deb$/Types: deb-src/' "$src" | $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
  else
    grep -E '^deb ' "$src" | sed 's/^deb /deb-src /' | $sudo tee /etc/apt/sources.list.d/debian-src.list >/dev/null
  fi
fi
$sudo apt-get update
[ ${#missing[@]} -eq 0 ] && exit 0
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
# The tests start their own tinyproxy; the one its package starts for the whole machine is not wanted.
if [[ " ${missing[*]} " = *" tinyproxy "* ]] && command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  $sudo systemctl disable --now tinyproxy >/dev/null 2>&1 || true
fi
