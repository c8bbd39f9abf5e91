#!/usr/bin/env bash
# The Windows window under Wine: how soon it shows and what it costs while idle.
#
#     bash bench/window-wine.sh [runs, default 5] [idle seconds, default 10]
#
# Starts build-windows/apps/launcher/quarnel-launcher.exe runs times on a private Xvfb display, in a Wine
# prefix of its own (made once under build-windows/bench-wine), with an empty settings store, and reports the
# time from the start of `wine` to the window being mapped (xdotool waits for the window "Quarnel Project":
# Wine maps it once its first frame is ready), with one wineserver kept for all runs so Wine's own start-up
# counts once, not per run. The last start then idles on the login page for the idle seconds; the processor
# time of the program's process (user + system from /proc, Wine's threads included) over that stretch is
# reported as a share of one core. Needs Xvfb and xdotool (apt-get install xvfb xdotool).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
idle=${2:-10}
program="$(pwd)/build-windows/apps/launcher/quarnel-launcher.exe"
[ -f "$program" ] || { echo "build it first: bash scripts/build-windows.sh" >&2; exit 1; }
export WINEPREFIX="$(pwd)/build-windows/bench-wine" WINEDEBUG=-all
display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() {
    wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
sleep 1
[ -f "$WINEPREFIX/system.reg" ] || WINEDLLOVERRIDES=mscoree,mshtml= wineboot -i >/dev/null 2>&1
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1
# An empty configuration: a registry key of the benchmark's own, nothing to log in to.
config="$WINEPREFIX/bench.conf"
printf 'RegistryKeyName = QuarnelBench\nMonitoringInterval = 60000\n' >"$config"
config_windows="$(winepath -w "$config" 2>/dev/null)"

ticks=$(getconf CLK_TCK)
times=()
for run in $(seq "$runs"); do
    started=$(date +%s.%N)
    wine "$program" --config "$config_windows" >/dev/null 2>&1 &
    xdotool search --sync --onlyvisible --name "Quarnel Project" >/dev/null
    shown=$(date +%s.%N)
    times+=("$(awk -v a="$started" -v b="$shown" 'BEGIN { printf "%.2f", b - a }')")
    if [ "$run" -lt "$runs" ]; then
        pkill -f 'quarnel-launcher.exe' || true
        sleep 1
    fi
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "window shown after (s): $(echo $sorted)"
echo "median: $(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') s"

pid=$(pgrep -f 'quarnel-launcher.exe' | head -n1)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
sleep 2
before=$(cpu)
sleep "$idle"
after=$(cpu)
awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$idle" 'BEGIN { printf "idle on the login page: %.2f %% of one core\n", 100 * (b - a) / t / s }'
pkill -f 'quarnel-launcher.exe' || true
ls -l "$program" | awk '{printf "quarnel-launcher.exe: %.1f MB", $5 / 1048576}'
stripped="$(mktemp)"
x86_64-w64-mingw32-strip -o "$stripped" "$program"
ls -l "$stripped" | awk '{printf ", stripped %.1f MB\n", $5 / 1048576}'
rm -f "$stripped"
