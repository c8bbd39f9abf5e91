#!/usr/bin/env bash
# Installs every Debian package the launcher, its tests, benchmarks and the reference back end need.
# Idempotent: packages already present are skipped by apt-get. --windows adds the Windows build's packages.
set -euo pipefail

PACKAGES=(
    # build
    build-essential cmake ninja-build pkg-config clang-format
    # core libraries
    libcurl4-openssl-dev libssl-dev openssl zlib1g-dev nlohmann-json3-dev libtbb-dev libpng-dev
    # the player's password in the system's secret store
    libsecret-1-dev
    # the window: Qt 6 Widgets (its CMake files need the GL headers), xcb to ask an X server about
    # compositing, Carlito compiled into the program in place of Calibri, an X server without a screen
    # for running the window headless, rsvg-convert to turn the window's SVG pictures into PNG renditions at
    # build time (no Qt Svg sources to build it for Windows), and icotool for the Windows program's icon
    qt6-base-dev libgl-dev libxcb1-dev fonts-crosextra-carlito xvfb xauth librsvg2-bin icoutils
    # tests and benchmarks (nginx-light serves HTTPS and HTTP/2; iproute2 makes the benchmark's network
    # namespaces)
    libgtest-dev libgmock-dev libbenchmark-dev ca-certificates curl nginx-light iproute2
    # the fuzzers of fuzz/ (libFuzzer and the sanitizers' run-time of clang)
    clang-14 libclang-rt-14-dev
    # a private session bus and Secret Service for the secret store's tests
    dbus dbus-x11 gnome-keyring
    # reference back end: its databases (SQLite, PostgreSQL), login rules (intl), skin decoding (gd) and
    # the deployment of server/bin/deploy (nginx, PHP-FPM)
    php8.2-cli php8.2-sqlite3 php8.2-pgsql php8.2-curl php8.2-mbstring php8.2-intl php8.2-gd php8.2-fpm
    postgresql
    # game runtime (the demo game and the launcher-managed runtime); on Debian 12 this package also holds
    # the jmods that jlink needs (later releases split them into openjdk-17-jmods)
    openjdk-17-jdk-headless
)

# With --windows, also the Windows build (scripts/build-windows.sh): mingw-w64's GCC with POSIX threads, zlib
# for it, the tools that fetch and unpack Debian's source packages of the other libraries, and Wine for the
# tests.
# --release adds what scripts/release.sh packs and checks releases with: NSIS for the Windows installer,
# osslsigncode for Authenticode, dpkg-dev (dpkg-shlibdeps) and lintian for the Debian package, the desktop
# entry's and AppStream metadata's validators, and xdotool for the release check's answer to the window;
# --release-linux the same without the Windows build, its installer and its signing.
case "${1:-}" in
    --windows | --release | --release-linux) ;;
    "") ;;
    *) echo "install-deps.sh: unknown option $1" >&2; exit 2 ;;
esac
if [ "${1:-}" = "--windows" ] || [ "${1:-}" = "--release" ]; then
    PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev wine wine64)
fi
if [ "${1:-}" = "--release" ] || [ "${1:-}" = "--release-linux" ]; then
    PACKAGES+=(dpkg-dev lintian desktop-file-utils appstream xdotool)
fi
if [ "${1:-}" = "--release" ]; then
    PACKAGES+=(nsis osslsigncode)
fi

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "All packages are installed."
    exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
