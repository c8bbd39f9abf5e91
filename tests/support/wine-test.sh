#!/usr/bin/env bash
# Runs one Windows test program under Wine (the Windows build's CMAKE_CROSSCOMPILING_EMULATOR):
#     wine-test.sh WINE PROGRAM.exe ARGUMENTS...
# beside a runner of the Linux programs the test starts (linux-runner.php; its address goes to the test in
# QUARNEL_LINUX_RUNNER). The runner stops with the test, and every program it still runs with it.
#
# Now and then Wine fails to start a program at all (it ends at once with an error and no output). The
# program marks its start (tests/support/StartMark_win32.cpp, the file QUARNEL_STARTED_MARK names); a failure
# without the mark is started again, a few times at most. A program that started is never run again: its
# result, passed or failed, is the test's.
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

mark="$(mktemp -u)"
# The program sees the Linux root as the drive Z:.
export QUARNEL_STARTED_MARK="Z:$mark"
for attempt in 1 2 3; do
    rm -f "$mark"
    "$wine" "$@"
    status=$?
    if [ "$status" -eq 0 ] || [ -e "$mark" ]; then
        break
    fi
    echo "wine-test.sh: Wine did not start $1 (exit status $status, attempt $attempt of 3)" >&2
done
rm -f "$mark"

if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
    echo '{"quit": true}' >&3
    head -n1 <&3 >/dev/null
    exec 3>&-
fi
wait "$runner" 2>/dev/null
exit $status
