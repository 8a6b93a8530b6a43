#!/usr/bin/env bash
# Builds the libraries Tikvora needs for x86_64 Windows from Debian 12's own source
# packages (Debian's patches applied by dpkg-source), with Debian's MinGW-w64 compiler,
# into a prefix in the build cache.
#   toolchain.sh PREFIX WORKDIR
# Sourced variables: TOOLCHAIN_SOURCES (name=version list), JOBS.
# The cache key is made of this file and the versions, so changing either builds anew.
set -euo pipefail

# The real paths (the cache may be reached through a link): they are written into the build's files.
mkdir -p "$1" "$2"
prefix=$(realpath "$1")
work=$(realpath "$2")
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$prefix/bin" "$work/src" "$work/build"

# Nothing of the build machine's own libraries may leak in: pkg-config sees only the prefix.
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
export PKG_CONFIG_SYSROOT_DIR=""

log() { printf '[toolchain %s] %s\n' "$(date +%T)" "$*"; }

# Unpacks one Debian source package (name=version) and prints its folder.
fetch_source() {
    local name=${1%%=*} version=${1#*=}
    local upstream=${version#*:}; upstream=${upstream%-*}
    local dir="$work/src/$name-$upstream"
    if [ ! -d "$dir" ]; then
        (cd "$work/src" && apt-get source -q "$name=$version" >"$work/src/$name.log" 2>&1) ||
            { cat "$work/src/$name.log" >&2; exit 1; }
    fi
    echo "$dir"
}
source_of() {
    local entry
    for entry in $TOOLCHAIN_SOURCES; do
        [ "${entry%%=*}" = "$1" ] && { fetch_source "$entry"; return; }
    done
    echo "no version given for $1" >&2; exit 1
}

# The CMake toolchain file the Qt build and Tikvora both use.
cat >"$prefix/mingw-toolchain.cmake" <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "$prefix/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
TC
tc="$prefix/mingw-toolchain.cmake"

stamp() { touch "$prefix/.done-$1"; }
done_already() { [ -f "$prefix/.done-$1" ]; }

# ---- header-only libraries, with descriptions that point at the prefix
if ! done_already headers; then
    src=$(source_of rapidjson)
    rm -rf "$prefix/include/rapidjson" && cp -r "$src/include/rapidjson" "$prefix/include/"
    mkdir -p "$prefix/lib/cmake/RapidJSON"
    cat >"$prefix/lib/cmake/RapidJSON/RapidJSONConfig.cmake" <<CFG
get_filename_component(RAPIDJSON_INCLUDE_DIRS "\${CMAKE_CURRENT_LIST_DIR}/../../../include" ABSOLUTE)
set(RapidJSON_INCLUDE_DIRS "\${RAPIDJSON_INCLUDE_DIRS}")
set(RAPIDJSON_FOUND TRUE)
CFG
    src=$(source_of tomlplusplus)
    rm -rf "$prefix/include/toml++" && cp -r "$src/include/toml++" "$prefix/include/"
    mkdir -p "$prefix/lib/pkgconfig"
    # Header-only for the target (Debian's .pc says TOML_SHARED_LIB=1, its own shared build).
    cat >"$prefix/lib/pkgconfig/tomlplusplus.pc" <<PC
prefix=$prefix
includedir=\${prefix}/include
Name: tomlplusplus
Description: TOML config file parser and serializer for C++ (header-only)
Version: 3.3.0
Cflags: -I\${includedir} -DTOML_HEADER_ONLY=1
PC
    stamp headers
fi

# ---- PCRE2
if ! done_already pcre2; then
    log "pcre2"
    src=$(source_of pcre2)
    b="$work/build/pcre2"; rm -rf "$b"
    cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF \
        -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_JIT=ON >"$b.log" 2>&1 ||
        { tail -30 "$b.log"; exit 1; }
    cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 && cmake --install "$b" >>"$b.log" 2>&1 ||
        { tail -30 "$b.log"; exit 1; }
    stamp pcre2
fi

# ---- SQLite: the amalgamation (the same C for every system) made on the build machine from
# Debian's source tree, then built for the target as one DLL
if ! done_already sqlite3; then
    log "sqlite3"
    src=$(source_of sqlite3)
    b="$work/build/sqlite3"; rm -rf "$b"; mkdir -p "$b"
    (cd "$b" && env -u PKG_CONFIG_LIBDIR "$src/configure" --disable-tcl --disable-readline >"$b.log" 2>&1 &&
        make sqlite3.c >>"$b.log" 2>&1) || { tail -30 "$b.log"; exit 1; }
    version=$(cat "$src/VERSION")
    flags="-O2 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_THREADSAFE=1"
    $host-gcc-posix $flags -shared "$b/sqlite3.c" -o "$prefix/bin/libsqlite3-0.dll" \
        -Wl,--out-implib,"$prefix/lib/libsqlite3.dll.a" >>"$b.log" 2>&1 || { tail -30 "$b.log"; exit 1; }
    cp "$b/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/" 2>/dev/null || cp "$b/sqlite3.h" "$prefix/include/"
    cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
    stamp sqlite3
fi

# ---- libmicrohttpd, without HTTPS (the service serves loopback)
if ! done_already microhttpd; then
    log "libmicrohttpd"
    src=$(source_of libmicrohttpd)
    b="$work/build/microhttpd"; rm -rf "$b"; mkdir -p "$b"
    (cd "$b" && "$src/configure" --host=$host --prefix="$prefix" --disable-https --without-gnutls \
        --disable-doc --disable-examples --disable-curl --enable-shared --disable-static \
        >"$b.log" 2>&1 && make -j "$jobs" >>"$b.log" 2>&1 && make install >>"$b.log" 2>&1) ||
        { tail -40 "$b.log"; exit 1; }
    stamp microhttpd
fi

# ---- Qt: qtbase, with Debian's own Qt 6.4.2 on the build machine as the host tools
if ! done_already qtbase; then
    log "qtbase"
    src=$(source_of qt6-base)
    b="$work/build/qtbase" # kept between tries: an interrupted build goes on
    # Debian's cleaned tarball has no wintab (tablet events) and the mingw headers lack what
    # direct2d needs; without direct2d, DirectWrite 3 must go too (the GDI font database), and
    # printing with it (which Tikvora does not do).
    cmake -S "$src" -B "$b" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tc" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DBUILD_WITH_PCH=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
        -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
        -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF \
        -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF \
        -DFEATURE_dbus=ON -DFEATURE_dbus_linked=OFF -DFEATURE_concurrent=ON \
        >"$b.log" 2>&1 || { tail -60 "$b.log"; exit 1; }
    cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { grep -B5 -A20 -m3 'FAILED\|error:' "$b.log" | head -80; exit 1; }
    cmake --install "$b" >>"$b.log" 2>&1 || { tail -30 "$b.log"; exit 1; }
    stamp qtbase
fi

qt_module() { # name source-package [cmake args...]
    local name=$1 pkg=$2; shift 2
    done_already "$name" && return 0
    log "$name"
    local src b
    src=$(source_of "$pkg")
    b="$work/build/$name" # kept between tries, as qtbase's
    "$prefix/bin/qt-cmake" -S "$src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "$@" >"$b.log" 2>&1 || { tail -60 "$b.log"; exit 1; }
    cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 || { grep -B5 -A20 -m3 'FAILED\|error:' "$b.log" | head -80; exit 1; }
    cmake --install "$b" >>"$b.log" 2>&1 || { tail -30 "$b.log"; exit 1; }
    stamp "$name"
}

qt_module qtshadertools qt6-shadertools
qt_module qtwebsockets qt6-websockets

# Qt Multimedia's Windows backend is Media Foundation. Its sources include Windows headers
# with capitals (Mferror.h, Mfidl.h, InitGuid.h ...) that MinGW spells in lower case:
# a folder of links answers them; its libraries have to be named.
if ! done_already qtmultimedia; then
    src=$(source_of qt6-multimedia)
    mixed="$work/mixedcase-include"; rm -rf "$mixed"; mkdir -p "$mixed"
    # (and a few of Qt's own, "QUrl.h" for qurl.h)
    grep -rhoE '#\s*include\s*[<"][A-Za-z0-9_]*[A-Z][A-Za-z0-9_]*\.h[>"]' "$src/src" | sed -E 's/.*[<"](.*)[>"]/\1/' |
        sort -u | while read -r h; do
            lower=$(echo "$h" | tr 'A-Z' 'a-z')
            [ -f "/usr/$host/include/$h" ] && continue
            for dir in /usr/$host/include "$prefix"/include/Qt*; do
                if [ -f "$dir/$lower" ]; then
                    ln -sf "$dir/$lower" "$mixed/$h"
                    break
                fi
            done
        done
    lib=/usr/$host/lib
    qt_module qtmultimedia qt6-multimedia \
        -DCMAKE_CXX_FLAGS="-I$mixed" -DCMAKE_C_FLAGS="-I$mixed" \
        -DWMF_MF_LIBRARY=$lib/libmf.a -DWMF_MFUUID_LIBRARY=$lib/libmfuuid.a \
        -DWMF_MFPLAT_LIBRARY=$lib/libmfplat.a -DWMF_MFCORE_LIBRARY=$lib/libmfcore.a \
        -DWMF_PROPSYS_LIBRARY=$lib/libpropsys.a \
        -DFEATURE_gstreamer=OFF -DFEATURE_spatialaudio=OFF
fi
log "done"
