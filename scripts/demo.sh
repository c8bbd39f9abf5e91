#!/usr/bin/env bash
# The launcher's main job against the local demo. For now: seal a request with the message envelope and
# open it again through quarnel-cli.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target quarnel-cli -j"$(nproc)" >/dev/null
export QUARNEL_KEY=${QUARNEL_KEY:-QuarnelDemoServerKey}
printf '{"action":"preauth","login":"demo","password":"64656D6F"}' | build/apps/quarnel-cli envelope seal \
    | tee >(wc -c | sed 's/^/sealed bytes: /' >&2) | build/apps/quarnel-cli envelope open
echo
