#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's source packages with mingw-w64, into
# a prefix inside the Windows build folder (by default build-windows/deps/prefix). A library already built
# there from the same source version is kept, so a second run costs nothing.
#
#   libcurl     (curl)       HTTP and HTTPS only, TLS through Schannel (Windows' own TLS and certificate
#                            store: no OpenSSL, no CA file to ship), gzip through zlib, HTTP/2 through
#                            nghttp2
#   libnghttp2  (nghttp2)    the library alone, static
#   libpng      (libpng1.6)
#   oneTBB      (onetbb)     the tbb library alone, static
#   GoogleTest               from the googletest sources libgtest-dev puts on this machine
#   Google Benchmark (benchmark)
#   nlohmann-json            header-only: the headers and CMake files of nlohmann-json3-dev copied over
#   jni.h                    the JDK's jni.h with the jni_md.h of Windows x64 (only the header is needed:
#                            jvm.dll is loaded at run time)
#   zlib                     not built: Debian's libz-mingw-w64-dev in the mingw-w64 system root
#
# Usage: scripts/build-windows-deps.sh [PREFIX]. Expects the packages of scripts/install-deps.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
prefix="${1:-$root/build-windows/deps/prefix}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
work="$(dirname "$prefix")"
sources="$work/src"
builds="$work/build"
mkdir -p "$sources" "$builds"
jobs=$(nproc)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# apt-get source needs deb-src entries of the archive the binary packages come from.
ensure_deb_src() {
    if grep -rqsE '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    local list
    list="$(mktemp)"
    {
        echo "# Added by the launcher's scripts/build-windows-deps.sh: sources of the Debian archive in use."
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            # One stanza per paragraph: keep the Debian archive's binary entries, as source entries.
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
                     gsub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
        done
    } >"$list"
    if [ -f /etc/apt/sources.list ]; then
        grep -E '^deb [^#]*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$list.one" || true
    fi
    if grep -q '^Types: deb-src' "$list"; then
        $SUDO install -m 644 "$list" /etc/apt/sources.list.d/quarnel-deb-src.sources
    fi
    if [ -s "$list.one" ] 2>/dev/null; then
        $SUDO install -m 644 "$list.one" /etc/apt/sources.list.d/quarnel-deb-src.list
    fi
    rm -f "$list" "$list.one"
    $SUDO apt-get update -q >&2
}

# The versions of a source package the archive lists, newest first; empty when it has no source entries.
source_versions() {
    local sorted=() version i
    for version in $(apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2 }' | sort -u); do
        # Insertion into the list kept newest first, by Debian's version order.
        for i in "${!sorted[@]}"; do
            if dpkg --compare-versions "$version" gt "${sorted[$i]}"; then
                sorted=("${sorted[@]:0:$i}" "$version" "${sorted[@]:$i}")
                continue 2
            fi
        done
        sorted+=("$version")
    done
    if [ ${#sorted[@]} -gt 0 ]; then
        printf '%s\n' "${sorted[@]}"
    fi
}

# The unpacked source tree of a Debian source package (fetched once into deps/src); prints its folder.
# The newest version that the mirror actually serves is taken (an index may list one not yet mirrored).
source_tree() {
    local package=$1 versions version folder fetch
    versions="$(source_versions "$package")"
    if [ -z "$versions" ]; then
        ensure_deb_src
        versions="$(source_versions "$package")"
    fi
    for version in $versions; do
        folder="$sources/$package-$version"
        if [ -d "$folder" ]; then
            echo "$folder"
            return
        fi
    done
    for version in $versions; do
        folder="$sources/$package-$version"
        fetch="$(mktemp -d "$sources/fetch.XXXXXX")"
        if (cd "$fetch" && apt-get source -q "$package=$version" >&2); then
            mv "$(find "$fetch" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$folder"
            rm -rf "$fetch"
            echo "$folder"
            return
        fi
        rm -rf "$fetch"
        echo "$package $version: not served by the mirror, trying an older version" >&2
    done
    echo "$package: no source package could be fetched" >&2
    return 1
}

# cmake_library NAME SOURCE_DIR [cmake options...]: configure, build and install one library, unless the
# prefix already holds it from the same sources (SOURCE_VERSION, by default the source folder's name).
cmake_library() {
    local name=$1 dir=$2
    shift 2
    local stamp="$prefix/.built-$name" version="${SOURCE_VERSION:-$(basename "$dir")}"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
        echo "$name: already built ($version)"
        return
    fi
    echo "$name: building from $version"
    local started=$SECONDS
    rm -rf "${builds:?}/$name"
    cmake -S "$dir" -B "$builds/$name" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUARNEL_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        "$@" >"$builds/$name.configure.log"
    cmake --build "$builds/$name" -j"$jobs" >"$builds/$name.build.log"
    cmake --install "$builds/$name" >"$builds/$name.install.log"
    echo "$version" >"$stamp"
    echo "$name: built in $((SECONDS - started)) s"
}

started=$SECONDS

# HTTP/2 for libcurl (many files of a run share one connection): the library alone, static. Its clock is
# GetTickCount64: with both that and winpthread's clock_gettime found, nghttp2 1.52 calls a fallback it
# then leaves out (undefined time_now_sec at link time).
nghttp2_source="$(source_tree nghttp2)"
cmake_library nghttp2 "$nghttp2_source" \
    -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF \
    -DENABLE_FAILMALLOC=OFF -DENABLE_THREADS=OFF -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF \
    -DHAVE_CLOCK_GETTIME=0

# Built again when nghttp2's version changes (its stamp names both), so a prefix with a libcurl made
# before nghttp2 was part of it does not keep a libcurl without HTTP/2. NGHTTP2_STATICLIB: nghttp2.h
# declares its functions for the static library, not as DLL imports. HAS_ALPN: curl 7.88 offers HTTP/2
# through Schannel's ALPN only when built with MSVC, though mingw-w64's headers (9.0 on) have all it uses;
# without ALPN an HTTPS server is never asked for HTTP/2. It also leaves ALPN out under Wine, whose Schannel
# lacked it years ago; Wine 8's has it, and on Windows that check changes nothing: taken out, so the tests
# under Wine ask for HTTP/2 as the launcher does on Windows.
curl_source="$(source_tree curl)"
perl -0pi -e 's/!GetProcAddress\(GetModuleHandle\(TEXT\("ntdll"\)\),\s*"wine_get_version"\) &&\s*//' \
    "$curl_source/lib/vtls/schannel.c"
SOURCE_VERSION="$(basename "$curl_source")+$(basename "$nghttp2_source")+alpn-wine" cmake_library curl "$curl_source" \
    "-DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DHAS_ALPN=1" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DCURL_DISABLE_PROXY=OFF \
    -DUSE_NGHTTP2=ON -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_LIBRTMP=OFF -DENABLE_UNIX_SOCKETS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none

cmake_library png "$(source_tree libpng1.6)" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DSKIP_INSTALL_FILES=ON

cmake_library tbb "$(source_tree onetbb)" \
    -DTBB_TEST=OFF -DTBB_EXAMPLES=OFF -DTBB_STRICT=OFF -DTBBMALLOC_BUILD=OFF -DTBBMALLOC_PROXY_BUILD=OFF \
    -DTBB_DISABLE_HWLOC_AUTOMATIC_SEARCH=ON

# libgtest-dev and libgmock-dev put GoogleTest's sources here (package googletest).
SOURCE_VERSION="googletest-$(dpkg-query -W -f='${Version}' googletest)" cmake_library googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

# Google Benchmark, for bench_Validation of the Windows build. Its version comes from git, which a source
# package does not have: given here from the folder's name, as Debian's own build does.
benchmark_source="$(source_tree benchmark)"
benchmark_version="$(basename "$benchmark_source" | sed -E 's/^benchmark-([0-9.]+).*/\1/')"
cmake_library benchmark "$benchmark_source" \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
    -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF -DGIT_VERSION="$benchmark_version"

# Header-only nlohmann-json: the Linux package's headers and CMake files serve every target.
if [ ! -f "$prefix/share/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" ]; then
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
fi

# jni.h of the JDK on this machine, with the jni_md.h of Windows x64 (the Linux one gives jlong as long,
# 32 bits on Windows).
if [ ! -f "$prefix/include/jni_md.h" ]; then
    javac="$(readlink -f "$(command -v javac)")"
    cp "$(dirname "$(dirname "$javac")")/include/jni.h" "$prefix/include/jni.h"
    cat >"$prefix/include/jni_md.h" <<'EOF'
/* Machine-dependent JNI types of Windows x64 (LLP64: long is 32 bits). */
#ifndef QUARNEL_JNI_MD_H
#define QUARNEL_JNI_MD_H
#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall
typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;
#endif
EOF
fi

echo "Windows libraries ready in $prefix ($((SECONDS - started)) s)"
