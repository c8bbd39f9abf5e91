#!/usr/bin/env bash
# Checks scripts/release.sh as a project's administrator and its players meet it:
#  1. a release of version 8 built twice, in two build folders, is the same bytes;
#  2. the configuration's keys show in no file of the release but the programs, and in none of its output;
#  3. Linux: the .deb installs with apt-get (root only), `--version` says 8, its menu entry validates, lintian
#     finds nothing but what the README explains; the tarball's install.sh installs for a user and removes;
#  4. Windows: signed with a certificate made here, the program and the installer verify against it; the
#     installer, silent under Wine, installs for the user without elevation (program, shortcuts,
#     the "Uninstall" key), the installed program says 8, the uninstaller removes it and keeps game files;
#  5. end to end: version 8 installed (the tarball on Linux, the installer under Wine), version 9 published on
#     the demo back end with publish-launcher, the installed window logs in, asks, is answered "Да" (Enter),
#     swaps itself, and the program that runs afterwards is version 9 with the same built-in configuration.
#
#     bash tests/release/check-release.sh [--platform linux|windows]
#
# Needs what scripts/release.sh needs, plus Xvfb and xdotool; the libraries for Windows from their cache.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
platforms="linux windows"
if [ "${1:-}" = "--platform" ]; then
    platforms=$2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-release-check.XXXXXX")
user_home=$HOME
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
quietly() { "$@" >/dev/null 2>&1; }
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}

# The project: the demo back end on a port of its own, keys through the environment (the storage key a
# value of this run, to be looked for in what the release leaves behind).
port=$(free_port)
export CHECK_SERVER_KEY=QuarnelDemoServerKey
CHECK_STORE_KEY="Store$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | head -c 15)"
export CHECK_STORE_KEY
CHECK_SIGN_PASSWORD="Sign$(head -c 9 /dev/urandom | od -An -tx1 | tr -d ' \n')"
export CHECK_SIGN_PASSWORD
program=quarnel-check
project="Проверка выпуска"
cat >"$work/project.conf" <<EOF
# The release check's project.
ProjectName = $project
Publisher = Quarnel Project
ProgramName = $program
Contact = launcher@quarnel.example.org
LocalFolderName = .Quarnel_Release_Check
RegistryKeyName = Quarnel_Release_Check
ApiBaseAddress = http://127.0.0.1:$port/api/launcher/v1
DataBaseAddress = http://127.0.0.1:$port/api/launcher/v1/data
ServerEncryptionKey = env:CHECK_SERVER_KEY
StorageEncryptionKey = env:CHECK_STORE_KEY
EOF

release() { # version, out folder, build folder or "", more arguments
    local version=$1 out=$2 build=$3
    shift 3
    local extra=()
    [ -z "$build" ] || extra=(--build-dir "$build")
    bash scripts/release.sh --config "$work/project.conf" --version "$version" --out "$out" "${extra[@]}" \
        --platform "$platforms" "$@" >"$out.log" 2>&1 || { cat "$out.log"; exit 1; }
}

# One time for every build of the check, even if a commit lands while it runs.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
echo "== building release 8 twice"
start=$SECONDS
release 8 "$work/a" "$work/build-a"
release 8 "$work/b" ""
echo "== built in $((SECONDS - start)) s"
same_release() {
    local file good=0
    for file in "$work"/a/*; do
        cmp -s "$file" "$work/b/$(basename "$file")" || { echo "  differs: $(basename "$file")"; good=1; }
    done
    [ "$(ls "$work/a")" = "$(ls "$work/b")" ] || { echo "  not the same files"; good=1; }
    return $good
}
check "two builds of release 8 are the same bytes" same_release
no_keys() {
    # In the output of both runs, and in every file of the release that is not a program; the archives opened.
    ! grep -q "$CHECK_STORE_KEY" "$work/a.log" "$work/b.log" || return 1
    local unpacked="$work/unpacked"
    mkdir -p "$unpacked"
    for deb in "$work"/a/*.deb; do [ -e "$deb" ] && dpkg-deb -x "$deb" "$unpacked/deb"; done
    for tarball in "$work"/a/*.tar.gz; do [ -e "$tarball" ] && tar -xzf "$tarball" -C "$unpacked"; done
    grep -rlF "$CHECK_STORE_KEY" "$work/a" "$unpacked" | grep -v -e "/usr/bin/$program\$" -e "/$program\$" \
        -e "/$program.exe\$" -e "-setup.exe\$" && return 1
    # ... and inside the programs it is there: the release carries its configuration.
    grep -qF "$CHECK_STORE_KEY" "$unpacked/deb/usr/bin/$program" 2>/dev/null || [ ! -d "$unpacked/deb" ]
}
check "the keys are only inside the programs" no_keys
rm -rf "$work/b" "$work/unpacked"

if [[ " $platforms " == *" linux "* ]]; then
    echo "== Linux"
    deb=$(ls "$work"/a/*.deb)
    tarball=$(ls "$work"/a/*.tar.gz)
    if [ "$(id -u)" -eq 0 ]; then
        installed_version() { "/usr/bin/$program" --version | grep -q "launcher build version 8"; }
        check "apt-get installs the package" quietly apt-get install -y -q "$deb"
        check "the installed program says version 8" installed_version
        check "its menu entry validates" desktop-file-validate "/usr/share/applications/$program.desktop"
        check "apt-get removes it" quietly apt-get remove -y -q "$program"
    else
        echo "skipped: installing the package needs root"
    fi
    # lintian's remaining tag: the program's own man page is short, the rest is clean.
    lintian_clean() {
        local tags
        tags=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null | grep -E '^[EW]:' || true)
        [ -z "$tags" ] || { echo "$tags"; return 1; }
    }
    check "lintian finds no error or warning" lintian_clean

    home="$work/home"
    mkdir -p "$home"
    tar -xzf "$tarball" -C "$work"
    tree="$work/$program-8"
    per_user() { HOME="$home" XDG_DATA_HOME= XDG_BIN_HOME= "$@"; }
    installed() {
        [ -x "$home/.local/bin/$program" ] && [ -f "$home/.local/share/applications/$program.desktop" ] &&
            [ -f "$home/.local/share/icons/hicolor/48x48/apps/$program.png" ] &&
            grep -q "^Exec=\"$home/.local/bin/$program\"" "$home/.local/share/applications/$program.desktop"
    }
    check "install.sh installs for the user" quietly per_user "$tree/install.sh"
    check "the program, its entry and icons are under ~/.local" installed
    check "uninstall removes them" quietly per_user "$tree/install.sh" --uninstall
    check "nothing is left" test ! -e "$home/.local/bin/$program" -a ! -e "$home/.local/share/applications/$program.desktop"
fi

if [[ " $platforms " == *" windows "* ]]; then
    echo "== Windows"
    # Signed: a code-signing certificate of this run, its key under a password from the environment.
    openssl req -x509 -newkey rsa:2048 -sha256 -days 30 -subj "/CN=Quarnel release check" \
        -addext "extendedKeyUsage=codeSigning" -passout env:CHECK_SIGN_PASSWORD -keyout "$work/sign.key" \
        -out "$work/sign.pem" >/dev/null 2>&1
    release 8 "$work/s" "$work/build-a" --platform windows --sign-cert "$work/sign.pem" --sign-key "$work/sign.key" \
        --sign-pass env:CHECK_SIGN_PASSWORD
    for signed in "$work/s/$program.exe" "$work"/s/*-setup.exe; do
        check "$(basename "$signed") carries a signature that verifies" \
            quietly osslsigncode verify -CAfile "$work/sign.pem" -in "$signed"
    done
    check "the sign password shows nowhere in the output" bash -c "! grep -qF '$CHECK_SIGN_PASSWORD' '$work/s.log'"

    # A Wine prefix of this run, its user folders (the desktop among them) in a home of its own, and no menu
    # entries of Wine's on this machine for the shortcuts the installer makes.
    export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export HOME="$work/wine-home"
    mkdir -p "$HOME"
    wineboot -i >/dev/null 2>&1
    setup=$(ls "$work"/a/*-setup.exe)
    check "the installer runs silently" wine "$setup" /S
    local_app=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
    folder=$(winepath -u "$local_app\\Programs\\$project" 2>/dev/null)
    start_menu=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs" 2>/dev/null)
    uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$program"
    check "the program is in the user's Programs folder" test -f "$folder/$program.exe"
    check "the Start-menu shortcut is there" test -f "$start_menu/$project.lnk"
    check "the uninstaller is registered for the user" quietly wine reg query "$uninstall_key" /v DisplayVersion
    windows_version() { wine "$folder/$program.exe" --version 2>/dev/null | grep -q "launcher build version 8"; }
    check "the installed program says version 8" windows_version
    # The player's game files stay unless asked.
    game=$(winepath -u "$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')\\.Quarnel_Release_Check" 2>/dev/null)
    mkdir -p "$game" && echo save >"$game/options.txt"
    check "the uninstaller runs silently" wine "$folder/uninstall.exe" /S
    # The uninstaller copies itself away and returns at once: its copy works a moment longer.
    for _ in $(seq 50); do [ -e "$folder/$program.exe" ] || break; sleep 0.2; done
    sleep 1
    check "the program and its shortcut are gone" test ! -e "$folder/$program.exe" -a ! -e "$start_menu/$project.lnk"
    check "the uninstall key is gone" bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1"
    check "the game files stay" test -f "$game/options.txt"
    wineserver -k 2>/dev/null || true
    unset WINEPREFIX
    export HOME="$user_home"
fi

echo "== end to end: version 8 updates itself to version 9"
release 9 "$work/c" "$work/build-a"

# The demo back end, with an address for the published builds, and a display for the windows.
export QUARNEL_SERVER_STATE="$work/state" QUARNEL_SERVER_KEY=$CHECK_SERVER_KEY
QUARNEL_DEMO_GAME_PORT=$(free_port) server/bin/demo-setup build >/dev/null
php -r '$f = getenv("QUARNEL_SERVER_STATE") . "/config.json"; $c = json_decode(file_get_contents($f), true);
        $c["public_address"] = "http://127.0.0.1:" . $argv[1] . "/api/launcher/v1"; file_put_contents($f, json_encode($c));' "$port"
server/bin/serve "$port" >"$work/serve.log" 2>&1 &
pids+=($!)
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1

# Logs in with the filled-in login (Enter on the login page), then answers the update question with Enter:
# its default button is "Да". There is no window manager: the focus is given straight to each window.
answer_update() {
    local window question="" attempt
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$project\$" | head -n 1) || return 1
    # A window that is not ready for keys yet lets Enter pass: pressed again until the question shows (while a
    # login runs, Enter does nothing).
    for attempt in 1 2 3 4 5 6; do
        sleep 1
        xdotool windowfocus --sync "$window" key Return 2>/dev/null || true
        question=$(timeout 15 xdotool search --sync --onlyvisible --name "Внимание!" | head -n 1) && break
    done
    [ -n "$question" ] || return 1
    sleep 0.5
    xdotool windowfocus --sync "$question" key Return
}
# The installed file became New and a window of the project shows again (the new program's).
swapped() { # installed file, new file
    for _ in $(seq 200); do
        cmp -s "$1" "$2" && [ -n "$(timeout 5 xdotool search --onlyvisible --name "^$project\$")" ] && return 0
        sleep 0.3
    done
    return 1
}

if [[ " $platforms " == *" linux "* ]]; then
    echo "== Linux: the tarball's launcher"
    tar -xzf "$work/c/$program-9-linux-x86_64.tar.gz" -C "$work"
    new_program="$work/$program-9/$program"
    check "publish-launcher publishes the Linux version 9" quietly server/bin/publish-launcher "$new_program" --version 9
    quietly per_user "$tree/install.sh"
    mkdir -p "$work/config"
    HOME="$home" XDG_CONFIG_HOME="$work/config" QUARNEL_PASSWORD=demo "$home/.local/bin/$program" --login demo \
        >"$work/window.log" 2>&1 &
    pids+=($!)
    check "the window logs in and is answered \"Да\"" answer_update
    check "the launcher swapped itself and version 9 shows its window" swapped "$home/.local/bin/$program" "$new_program"
    check "the running launcher is that file" quietly pgrep -f "^$home/.local/bin/$program"
    check "the installed launcher says version 9" bash -c "'$home/.local/bin/$program' --version | grep -q 'launcher build version 9'"
    pkill -f "^$home/.local/bin/$program" || true
fi

if [[ " $platforms " == *" windows "* ]]; then
    echo "== Windows: the installer's launcher"
    check "publish-launcher publishes the Windows version 9" quietly server/bin/publish-launcher "$work/c/$program.exe" --version 9
    export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export HOME="$work/wine-home"
    quietly wine "$setup" /S
    QUARNEL_PASSWORD=demo wine "$folder/$program.exe" --login demo >"$work/window-wine.log" 2>&1 &
    pids+=($!)
    check "the window under Wine logs in and is answered \"Да\"" answer_update
    check "the launcher swapped its .exe and version 9 shows its window" swapped "$folder/$program.exe" "$work/c/$program.exe"
    check "the installed launcher says version 9" bash -c "wine '$folder/$program.exe' --version 2>/dev/null | grep -q 'launcher build version 9'"
    wineserver -k 2>/dev/null || true
    export HOME="$user_home"
fi

if [ "$failures" -ne 0 ]; then
    echo "The release check: $failures failed"
    exit 1
fi
echo "The release check passed"
