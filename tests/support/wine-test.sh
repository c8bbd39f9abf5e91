#!/usr/bin/env bash
# Runs one Windows test program under Wine (the Windows build's CMAKE_CROSSCOMPILING_EMULATOR):
#     wine-test.sh WINE PROGRAM.exe ARGUMENTS...
# beside a runner of the Linux programs the test starts (linux-runner.php; its address goes to the test in
# QUARNEL_LINUX_RUNNER). The runner stops with the test, and every program it still runs with it.
set -uo pipefail
wine=$1
shift

ready="$(mktemp)"
php "$(dirname "$0")/linux-runner.php" >"$ready" &
runner=$!
port=""
for _ in $(seq 200); do
    port="$(head -n1 "$ready")"
    [ -n "$port" ] && break
    kill -0 "$runner" 2>/dev/null || break
    sleep 0.02
done
rm -f "$ready"
if [ -z "$port" ]; then
    echo "wine-test.sh: the runner of Linux programs did not start" >&2
    exit 1
fi
export QUARNEL_LINUX_RUNNER="127.0.0.1:$port"

"$wine" "$@"
status=$?

if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
    echo '{"quit": true}' >&3
    head -n1 <&3 >/dev/null
    exec 3>&-
fi
wait "$runner" 2>/dev/null
exit $status
