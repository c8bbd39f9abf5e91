#!/usr/bin/env bash
# Builds every fuzzer of this folder with clang (installed when missing) in build-fuzz/ at the top of the
# tree, then runs each for SECONDS (default 60) on a working copy of its seed corpus. Fails on any finding;
# the input that found it is left in build-fuzz/findings/.
#
#   bash fuzz/run.sh [SECONDS]
#
# The committed seeds (fuzz/corpus/<Name>/) stay as they are; what a run adds goes to build-fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz

if ! command -v clang++-14 >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed"; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
fi

fuzzers=(Envelope Replies FilesList ServerStatus PNG Settings Multipart MD5Engine)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DQUARNEL_FUZZ=ON -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF \
    -DQUARNEL_BUILD_UI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${fuzzers[@]/#/fuzz_}"

mkdir -p "$build/findings"
failed=()
for name in "${fuzzers[@]}"; do
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    echo "== $name: $seconds s"
    if ! "$build/fuzz/fuzz_$name" "$corpus" "fuzz/corpus/$name" -max_total_time="$seconds" -timeout=20 \
        -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" >"$build/$name.log" 2>&1; then
        failed+=("$name")
        tail -n 60 "$build/$name.log"
    fi
    grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$build/$name.log" || true
    grep -Eo "cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*" "$build/$name.log" | tail -n 1 || true
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "Findings in: ${failed[*]} (inputs in $build/findings/)"
    exit 1
fi
echo "No findings."
