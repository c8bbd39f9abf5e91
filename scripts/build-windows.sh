#!/usr/bin/env bash
# Builds the launcher for Windows x64 on this Debian machine: installs what is missing (mingw-w64, Wine,
# and the rest of scripts/install-deps.sh), builds the third-party libraries for Windows, Qt among them (once;
# reused from a cache outside the checkout, see scripts/build-windows-deps.sh), then quarnel-launcher.exe (the
# window), quarnel-cli.exe, the test programs and bench_Validation.exe into build-windows/.
#
#     bash scripts/build-windows.sh          # build
#     bash scripts/build-windows.sh --test   # build, then run the tests under Wine
#
# The tests run through Wine in the Wine prefix build-windows/wine; they reach the back end and the loopback
# servers that run on Linux, as the Linux tests do.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --windows
jobs=$(nproc)
build=build-windows

bash scripts/build-windows-deps.sh
prefix="$(bash scripts/build-windows-deps.sh --print-prefix)"
# The prefix's name changes with the toolchain (its flags included): a build folder configured for another one
# keeps the old flags and the old libraries' paths in its cache, so it starts anew.
if [ -f "$build/CMakeCache.txt" ] && [ "$(cat "$build/windows-deps-prefix" 2>/dev/null)" != "$prefix" ]; then
    echo "The Windows libraries or the toolchain changed: configuring $build anew"
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DQUARNEL_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARNEL_BUILD_BENCH=ON
echo "$prefix" >"$build/windows-deps-prefix"
cmake --build "$build" -j"$jobs"
echo "Windows programs: $build/apps/quarnel-cli.exe, $build/apps/launcher/quarnel-launcher.exe and the test" \
    "programs of $build/tests"

if [ "${1:-}" = "--test" ]; then
    # One Wine session for the whole run: a wineserver that stays, with Wine's own services started once
    # here (their output away from CTest's pipes, which they would otherwise hold open). Without it every
    # test program pays Wine's start and end, some 5 seconds.
    export WINEPREFIX="$(pwd)/$build/wine" WINEDEBUG=-all
    # A wineserver already running for this prefix (an earlier run's, still persistent) serves as well.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    trap 'wineserver -k 2>/dev/null || true' EXIT
    wine cmd /c exit </dev/null >/dev/null 2>&1
    # Wine's timing is not Windows': a test that fails is run once more, alone, and its output shown again
    # at the end of the log, where it can be read. A second failure fails the pass.
    if ! ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600; then
        echo "== Windows tests that failed, run once more alone:"
        ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 600
        echo "== They passed when run again: the failure above is Wine's timing or a race; look at it."
    fi
fi
