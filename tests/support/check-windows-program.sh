#!/usr/bin/env bash
# Checks a Windows program of this build as a player's machine will load it:
#   check-windows-program.sh OBJDUMP OBJCOPY PROGRAM.exe gui|console
# - it imports only Windows' own DLLs (nothing of its own or of a compiler to ship beside it);
# - it runs in the subsystem asked for (the window: GUI, no console window);
# - it exports NvOptimusEnablement and AmdPowerXpressRequestHighPerformance (discrete graphics for the game);
# - a GUI program carries its manifest (per-monitor DPI awareness, common controls 6, asInvoker) and its icon.
set -euo pipefail
objdump=$1 objcopy=$2 program=$3 kind=$4
headers="$("$objdump" -p "$program")"
failed=0
fail() {
    echo "$program: $*" >&2
    failed=1
}

# Windows' own DLLs, as they stand in System32 of Windows 10 (and the API sets it resolves).
system_dlls=" advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3d9.dll dwmapi.dll
 dwrite.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll netapi32.dll ntdll.dll ole32.dll oleaut32.dll
 opengl32.dll powrprof.dll psapi.dll secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll
 userenv.dll uxtheme.dll version.dll winmm.dll ws2_32.dll wtsapi32.dll iphlpapi.dll normaliz.dll wldap32.dll "
system_dlls=" $(echo $system_dlls) " # one space between names
while read -r dll; do
    lower="$(echo "$dll" | tr 'A-Z' 'a-z')"
    case "$lower" in
    api-ms-win-*) ;;
    *) [[ "$system_dlls" == *" $lower "* ]] || fail "imports $dll, which is not one of Windows' own DLLs" ;;
    esac
done < <(echo "$headers" | sed -n 's/^\s*DLL Name: //p')

case "$kind" in
gui) grep -q '(Windows GUI)' <<<"$headers" || fail "is not a GUI program" ;;
console) grep -q '(Windows CUI)' <<<"$headers" || fail "is not a console program" ;;
esac

for symbol in NvOptimusEnablement AmdPowerXpressRequestHighPerformance; do
    grep -qE "\]\s+$symbol\$" <<<"$headers" || fail "does not export $symbol"
done

if [ "$kind" = gui ]; then
    resources="$(mktemp)"
    trap 'rm -f "$resources"' EXIT
    "$objcopy" -O binary --only-section=.rsrc "$program" "$resources"
    for text in 'PerMonitorV2' 'Microsoft.Windows.Common-Controls' 'level="asInvoker"' 'dpiAware'; do
        grep -aqF "$text" "$resources" || fail "has no manifest with $text"
    done
    # The icon's PNG (the 256-pixel size) and the version information's product name (UTF-16).
    grep -aqF 'PNG' "$resources" || fail "has no icon"
    grep -aqP 'P\x00r\x00o\x00d\x00u\x00c\x00t\x00N\x00a\x00m\x00e' "$resources" || fail "has no version information"
fi
exit $failed
