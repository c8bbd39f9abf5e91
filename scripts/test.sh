#!/usr/bin/env bash
# Installs what is missing, builds the launcher and runs every test: once in a plain build (build/),
# once under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/); the test programs about threads
# once more under ThreadSanitizer (build-tsan/, the tests labelled "threads"); then builds the fuzzers of
# fuzz/ (build-fuzz/) and runs each for a short while (QUARNEL_FUZZ_SECONDS, 10 by default).
# QUARNEL_SKIP_SANITIZE=1 skips the AddressSanitizer pass, QUARNEL_SKIP_TSAN=1 the ThreadSanitizer pass and
# QUARNEL_SKIP_FUZZ=1 the fuzzers while iterating locally.
# Then comes the Windows pass: the Windows build cross-compiled with mingw-w64 (build-windows/,
# scripts/build-windows.sh) and its tests under Wine. QUARNEL_SKIP_WINDOWS=1 skips it. Last, the release
# check (tests/release/check-release.sh): a project's release built twice and compared, installed from its
# package, tarball and installer, and updated from version 8 to 9 end to end; QUARNEL_SKIP_RELEASE=1 skips
# it, and without the Windows pass it checks the Linux release only. The third-party
# libraries for Windows (Qt among them: about half an hour from nothing) are built once into a cache outside
# the checkout (scripts/build-windows-deps.sh); when they are missing, that build starts at once in the
# background at the lowest priority, so it takes only what the Linux passes leave idle (their tests wait on
# servers, Java and PHP much of the time), and the Windows pass waits for it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QUARNEL_SKIP_WINDOWS:-0}" != 1 ]; then
    bash scripts/install-deps.sh --release
    mkdir -p build-windows
    nice -n 19 bash scripts/build-windows-deps.sh >build-windows/deps-build.log 2>&1 &
    windows_deps=$!
else
    bash scripts/install-deps.sh --release-linux
fi
jobs=$(nproc)

# Each pass says how long it took, so the whole run's time can be read off its log.
pass_started=$SECONDS
pass_done() {
    echo "== $1: $((SECONDS - pass_started)) s (whole run so far: $SECONDS s)"
    pass_started=$SECONDS
}

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j"$jobs"
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
pass_done "plain build and tests"
if [ "${QUARNEL_SKIP_SANITIZE:-0}" != 1 ]; then
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_SANITIZE=ON -DQUARNEL_BUILD_BENCH=OFF
    pass_done "AddressSanitizer pass"
fi
if [ "${QUARNEL_SKIP_TSAN:-0}" != 1 ]; then
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARNEL_TSAN=ON -DQUARNEL_BUILD_UI=OFF \
        -DQUARNEL_BUILD_BENCH=OFF
    cmake --build build-tsan -j"$jobs" --target quarnel_thread_tests
    ctest --test-dir build-tsan -L threads --output-on-failure -j"$jobs" --timeout 600
    pass_done "ThreadSanitizer pass"
fi
if [ "${QUARNEL_SKIP_FUZZ:-0}" != 1 ]; then
    bash fuzz/run.sh "${QUARNEL_FUZZ_SECONDS:-10}"
    pass_done "fuzzers"
fi
if [ "${QUARNEL_SKIP_WINDOWS:-0}" != 1 ]; then
    # A failed background build is run again (and its error shown) by build-windows.sh.
    wait "$windows_deps" || echo "The background build of the Windows libraries failed: build-windows/deps-build.log"
    pass_done "waiting for the Windows libraries"
    bash scripts/build-windows.sh --test
    pass_done "Windows pass"
fi
if [ "${QUARNEL_SKIP_RELEASE:-0}" != 1 ]; then
    if [ "${QUARNEL_SKIP_WINDOWS:-0}" != 1 ]; then
        bash tests/release/check-release.sh
    else
        bash tests/release/check-release.sh --platform linux
    fi
    pass_done "release check"
fi
