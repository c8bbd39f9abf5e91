#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's source packages with mingw-w64, into
# a prefix in a cache outside the checkout, so a second checkout, `git clean` and a CI run on the same
# machine reuse them:
#
#   ${XDG_CACHE_HOME:-~/.cache}/quarnel/windows-deps/<toolchain>/prefix   the installed libraries
#   ${XDG_CACHE_HOME:-~/.cache}/quarnel/windows-deps/<toolchain>/src      the unpacked source packages
#
# <toolchain> names the compiler's, the mingw-w64 runtime's and Windows zlib's package versions and a digest
# of cmake/mingw-w64-x86_64.cmake, so another toolchain builds everything anew. Inside a prefix each library
# keeps a stamp of the source version (and the options' revision) it was built from: a library whose stamp
# differs is built again, one whose stamp matches costs nothing. Build trees are temporary.
#
#   libcurl     (curl)       HTTP and HTTPS only, TLS through Schannel (Windows' own TLS and certificate
#                            store: no OpenSSL, no CA file to ship), gzip through zlib, HTTP/2 through
#                            nghttp2
#   libnghttp2  (nghttp2)    the library alone, static
#   libpng      (libpng1.6)
#   oneTBB      (onetbb)     the tbb library alone, static
#   Qt 6        (qt6-base)   Core, Gui, Widgets, Test and the windows platform plugin, static, with the
#                            host's Qt tools of the same version (moc, rcc, uic); zlib and libpng from here
#   GoogleTest               from the googletest sources libgtest-dev puts on this machine
#   Google Benchmark (benchmark)
#   nlohmann-json            header-only: the headers and CMake files of nlohmann-json3-dev copied over
#   jni.h                    the JDK's jni.h with the jni_md.h of Windows x64 (only the header is needed:
#                            jvm.dll is loaded at run time)
#   zlib                     not built: Debian's libz-mingw-w64-dev in the mingw-w64 system root
#
# Usage: scripts/build-windows-deps.sh [PREFIX] builds (into the cache's prefix unless PREFIX is given);
# scripts/build-windows-deps.sh --print-prefix prints the cache's prefix for this toolchain and builds nothing.
# QUARNEL_WINDOWS_DEPS_CACHE moves the cache. Expects the packages of scripts/install-deps.sh --windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# The toolchain's key: what changes the machine code or the ABI of what is built.
toolchain_key() {
    local versions
    versions="$(dpkg-query -W -f='${Package}=${Version}\n' g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev \
        libz-mingw-w64-dev 2>/dev/null)"
    printf '%s\n%s\n' "$versions" "$(grep -v '^[[:space:]]*#' "$toolchain")" | sha256sum | cut -c1-16
}

cache="${QUARNEL_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quarnel/windows-deps}"
if [ -n "${1:-}" ] && [ "$1" != --print-prefix ]; then
    prefix="$1"
else
    prefix="$cache/mingw-gcc$(x86_64-w64-mingw32-g++-posix -dumpversion)-$(toolchain_key)/prefix"
fi
if [ "${1:-}" = --print-prefix ]; then
    echo "$prefix"
    exit 0
fi
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
work="$(dirname "$prefix")"
sources="$work/src"
logs="$work/logs"
mkdir -p "$sources"
builds="$(mktemp -d "${TMPDIR:-/tmp}/quarnel-windows-deps.XXXXXX")"
trap 'rm -rf "$builds"' EXIT
jobs=$(nproc)

# One build at a time per prefix: another checkout building the same cache waits, then finds it built.
exec 9>"$work/.lock"
if ! flock -n 9; then
    echo "Waiting for another build of the Windows libraries in $work"
    flock 9
fi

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

# run_logged LOG COMMAND...: runs a step with its output in LOG; on failure shows the log's end.
run_logged() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "failed: $* (whole log: $log)" >&2
        return 1
    fi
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
    rm -f "$stamp"
    mkdir -p "$logs"
    run_logged "$logs/$name.configure.log" cmake -S "$dir" -B "$builds/$name" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQUARNEL_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@"
    run_logged "$logs/$name.build.log" cmake --build "$builds/$name" -j"$jobs"
    run_logged "$logs/$name.install.log" cmake --install "$builds/$name"
    rm -rf "${builds:?}/$name"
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

# Qt 6 for the window, static, so quarnel-launcher.exe needs no DLLs beside it: Core, Gui, Widgets, the
# windows platform plugin and its styles, and Test for the window's tests. What the window does not use is
# left out (network, SQL, D-Bus, Vulkan, printing, XML, concurrent, JPEG, GIF). Two things stay against that
# rule because Qt 6.4.2 does not compile without them: OpenGL (dynamic, the default on Windows: opengl32.dll
# is loaded only if something asks for it; the windows plugin names OpenGL classes), and tablet events are
# switched off since Debian's repack drops the bundled wintab.h they need. The code generators
# (moc, rcc, uic) are the host's Qt tools of the same version, through QT_HOST_PATH. zlib and libpng come from
# the Windows prefix, the rest of what Qt bundles (FreeType, HarfBuzz, PCRE2, double-conversion) from its
# own sources. Built again when libpng's version changes, since Qt's static libraries were built against it.
# Revision 1 of these options: raise it when they change.
png_version="$(cat "$prefix/.built-png")"
qt_source="$(source_tree qt6-base)"
host_qt="$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || true)"
if [ "${host_qt%%+*}" != "$(basename "$qt_source" | sed -E 's/^qt6-base-([0-9.]+).*/\1/')" ]; then
    echo "qt6-base: the host's Qt tools ($host_qt) are not of the source's version ($(basename "$qt_source"))" >&2
    exit 1
fi
SOURCE_VERSION="$(basename "$qt_source")+$png_version+r1" cmake_library qt6-base "$qt_source" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(gcc -print-multiarch)/cmake" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_GENERATE_SBOM=OFF \
    -DFEATURE_pkg_config=OFF -DFEATURE_static_runtime=ON \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=ON -DFEATURE_tabletevent=OFF \
    -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
    -DFEATURE_system_zlib=ON -DFEATURE_png=ON -DFEATURE_system_png=ON -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
    -DFEATURE_fontconfig=OFF -DFEATURE_androiddeployqt=OFF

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
