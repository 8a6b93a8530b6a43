#!/usr/bin/env bash
# Builds Tikvora for x86_64 Windows on Debian 12, from Debian's packages and sources alone.
#   bash scripts/build-windows.sh [--toolchain-only | --print-cache]
# 1. The toolchain (Qt 6.4.2, libmicrohttpd, SQLite, PCRE2, rapidjson, toml++ for the target),
#    built from Debian's source packages into a cache folder kept between runs:
#    ${TIKVORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tikvora-windows}/<key>,
#    the key made of the source versions and the recipe (scripts/windows/toolchain.sh).
# 2. Tikvora, into build-windows/: the portable folder Tikvora/, Tikvora-<version>-windows-x64.zip
#    and the per-user installer Tikvora-<version>-setup.exe.
# Environment: JOBS (parallel jobs, default all cores), TIKVORA_WINDOWS_BUILD (default build-windows),
# TIKVORA_WINDOWS_TESTS=ON also builds the test programs (scripts/test-windows.sh does).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh --windows

# The versions Debian 12 has, as its sources list gives them.
source_version() { apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -V | tail -1; }
sources=""
for pkg in qt6-base qt6-shadertools qt6-websockets qt6-multimedia libmicrohttpd sqlite3 pcre2 rapidjson tomlplusplus; do
    v=$(source_version "$pkg")
    [ -n "$v" ] || { echo "apt-get source cannot see $pkg: is a deb-src list there?" >&2; exit 1; }
    sources+="$pkg=$v "
done
compiler=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
hostqt=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
key=$( { echo "$sources"; echo "mingw $compiler hostqt $hostqt"; cat scripts/windows/toolchain.sh; } | sha256sum | cut -c1-16)
cache=${TIKVORA_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tikvora-windows}
prefix="$cache/$key/prefix"
export TOOLCHAIN_SOURCES=$sources
export JOBS=${JOBS:-$(nproc)}

[ "${1:-}" = "--print-cache" ] && { echo "$cache/$key"; exit 0; }
if [ ! -f "$cache/$key/complete" ]; then
    echo "Building the Windows toolchain into $cache/$key (once; later runs reuse it)"
    start=$(date +%s)
    bash scripts/windows/toolchain.sh "$prefix" "$cache/$key/work"
    echo "$sources" >"$cache/$key/versions"
    touch "$cache/$key/complete"
    # The sources and the intermediate builds are not needed any more.
    rm -rf "$cache/$key/work"
    echo "Toolchain built in $(( $(date +%s) - start )) s"
else
    echo "Windows toolchain from the cache: $cache/$key"
fi
[ "${1:-}" = "--toolchain-only" ] && exit 0

# ---- Tikvora for Windows
out=${TIKVORA_WINDOWS_BUILD:-$root/build-windows}
tests=${TIKVORA_WINDOWS_TESTS:-OFF}
start=$(date +%s)
mkdir -p "$out"
cmake -S "$root" -B "$out/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTIKVORA_BUILD_TESTS="$tests" -DTIKVORA_WERROR=OFF >"$out/configure.log" 2>&1 ||
    { tail -40 "$out/configure.log"; exit 1; }
# The release's programs (the test programs, when configured, are scripts/test-windows.sh's).
cmake --build "$out/cmake" -j "$JOBS" --target tikvora tikvora-quoted tikvora-sound || exit 1
echo "$prefix" >"$out/toolchain-prefix"
version=$(sed -n 's/^project(Tikvora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# ---- The portable folder: the programs, the sound module, every DLL they name
# (followed through `objdump -p`, as windeployqt would), Qt's plugins and Chinese texts.
folder="$out/Tikvora"
rm -rf "$folder" && mkdir -p "$folder"
cp "$out/cmake/app/tikvora.exe" "$out/cmake/gateway/tikvora-quoted.exe" "$out/cmake/alerts/tikvora-sound.dll" "$folder/"
cp "$out/cmake/packaging/windows/tikvora.ico" "$folder/"
for plugin in platforms/qwindows styles/qwindowsvistastyle tls/qschannelbackend imageformats/qico \
    multimedia/windowsmediaplugin; do
    mkdir -p "$folder/plugins/$(dirname "$plugin")"
    cp "$prefix/plugins/$plugin.dll" "$folder/plugins/$plugin.dll"
done
mkdir -p "$folder/translations"
for t in qt qtbase qtmultimedia; do
    cp "/usr/share/qt6/translations/${t}_zh_CN.qm" "$folder/translations/"
done
printf '[Paths]\nPrefix = .\nPlugins = plugins\nTranslations = translations\n' >"$folder/qt.conf"
cp LICENSE "$folder/LICENSE.txt"

source scripts/windows/deploy.sh
mapfile -t pe < <(find "$folder" -name '*.exe' -o -name '*.dll')
deploy_dlls "$prefix" "$folder" "${pe[@]}"
x86_64-w64-mingw32-strip --strip-unneeded "$folder"/*.exe "$folder"/*.dll "$folder"/plugins/*/*.dll 2>/dev/null || true

# Signed when a certificate is given (Debian's osslsigncode): TIKVORA_SIGN_CERT, TIKVORA_SIGN_KEY.
sign() {
    [ -n "${TIKVORA_SIGN_CERT:-}" ] || return 0
    osslsigncode sign -certs "$TIKVORA_SIGN_CERT" -key "$TIKVORA_SIGN_KEY" -n Tikvora -h sha256 \
        -in "$1" -out "$1.signed" && mv "$1.signed" "$1"
}
sign "$folder/tikvora.exe"; sign "$folder/tikvora-quoted.exe"

# ---- The zip and the installer
zipname="Tikvora-$version-windows-x64.zip"
rm -f "$out/$zipname" && (cd "$out" && zip -qr9 "$zipname" Tikvora)
# The uninstaller removes exactly the files installed.
(cd "$folder" && find . -type f | sed 's|^\./||; s|/|\\|g' | sort | sed 's|^|    Delete "$INSTDIR\\|; s|$|"|'
 find . -mindepth 1 -type d | sed 's|^\./||; s|/|\\|g' | sort -r | sed 's|^|    RMDir "$INSTDIR\\|; s|$|"|') \
    >"$out/uninstall-files.nsh"
setup="$out/Tikvora-$version-setup.exe"
makensis -V2 -DVERSION="$version" -DSOURCE="$folder" -DOUTFILE="$setup" packaging/windows/tikvora.nsi
sign "$setup"
echo "Tikvora for Windows built in $(( $(date +%s) - start )) s:"
ls -l "$setup" "$out/$zipname" | awk '{print "  " $5 " bytes  " $9}'
