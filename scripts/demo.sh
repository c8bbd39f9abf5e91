#!/usr/bin/env bash
# The launcher's main job against a local demo back end, on a fresh machine with nothing to set by hand:
# installs the dependencies, builds, sets up the demo back end's state under build/demo/state, starts the
# back end and the demo servers' status responders on free loopback ports, then:
# - with a display (DISPLAY or WAYLAND_DISPLAY set): opens the launcher's window with the demo account
#   filled in; the player presses "Войти", then "Играть" on a server: its client and the Java runtime
#   download, and the demo game starts inside the launcher's process. The back end stops when the game
#   ends or the window is closed.
# - without one: says so and plays the first demo server with quarnel-cli: log in, file lists,
#   validation, downloads of the demo client and the Java runtime, validation again, then the demo game
#   started inside the launcher's process (it prints its arguments). A second run finds nothing to download.
# Everything lives under build/demo; the player's home is not used.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/install-deps.sh >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(quarnel-cli quarnel_demo_game)
window=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    window=1
    targets+=(quarnel-launcher)
fi
cmake --build build --target "${targets[@]}" -j"$(nproc)" >/dev/null

demo="$root/build/demo"
mkdir -p "$demo/working" "$demo/config"

# A loopback port nobody listens on right now.
free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT

export QUARNEL_SERVER_STATE="$demo/state"
export QUARNEL_SERVER_KEY=QuarnelDemoServerKey # the demo back end's placeholder key
export QUARNEL_PASSWORD=demo
export XDG_CONFIG_HOME="$demo/config" # the launcher's settings store for the demo
game_port="$(free_port)"
export QUARNEL_DEMO_GAME_PORT="$game_port"
server/bin/demo-setup build >/dev/null

port="$(free_port)"
server/bin/serve "$port" >"$demo/serve.log" 2>&1 &
pids+=($!)
server/bin/status-responder "$game_port" "Classic" 3 20 >/dev/null 2>&1 &
pids+=($!)
server/bin/status-responder "$((game_port + 1))" "Magic" 0 20 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        break
    fi
    sleep 0.1
done

cat >"$demo/launcher.conf" <<EOF
# Written by scripts/demo.sh: the local demo back end.
ApiBaseAddress = http://127.0.0.1:$port/api/launcher/v1
DataBaseAddress = http://127.0.0.1:$port/api/launcher/v1/data
ServerEncryptionKey = env:QUARNEL_SERVER_KEY
EOF

if [ "$window" = 1 ]; then
    # The window keeps its settings in the demo's store; the demo's working folder goes there first.
    mkdir -p "$demo/config/Quarnel_Project"
    store="$demo/config/Quarnel_Project/settings.ini"
    if [ ! -f "$store" ]; then
        printf 'WorkingFolder=%s\n' "$demo/working" >"$store"
        chmod 600 "$store"
    fi
    echo "The launcher's window is open with the demo account filled in: press \"Войти\", then \"Играть\"."
    build/apps/launcher/quarnel-launcher --config "$demo/launcher.conf" --login demo
    exit 0
fi
echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): the demo runs with quarnel-cli instead of the window."

cli=(build/apps/quarnel-cli --config "$demo/launcher.conf" --working-folder "$demo/working")
"${cli[@]}" servers --login demo
"${cli[@]}" play --login demo --server 0
