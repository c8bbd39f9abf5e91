#!/usr/bin/env bash
# Builds a project's launcher release from this checkout: the launcher with the project's configuration
# compiled in (its back end's addresses and keys; a player cannot change them), for Windows and Linux.
#
#     bash scripts/release.sh --config PROJECT.conf --version N [--out DIR] [--platform linux|windows]
#                             [--sign-cert CERT.pem --sign-key KEY.pem [--sign-pass env:NAME]]
#                             [--build-dir DIR]
#
# PROJECT.conf has the lines of launcher.conf ("Name = value"; a value env:NAME is read from the environment
# now and compiled in). ProjectName, Publisher and ProgramName name the release. N becomes the launcher's
# build version, the one the back end announces (server/bin/publish-launcher). Into DIR (dist/ by default):
#
#     <program>.exe                         the Windows program, one file
#     <program>-<N>-setup.exe               its per-user installer (NSIS)
#     <program>_<N>+<version>_amd64.deb     the Debian package
#     <program>-<N>-linux-x86_64.tar.gz     the per-user Linux installation (install.sh)
#     SHA256SUMS
#
# The same commit and configuration give the same bytes on every run: times come from the commit
# (SOURCE_DATE_EPOCH), paths of the build are mapped away, archives are sorted. --sign-cert/--sign-key sign
# the Windows program and installer (Authenticode, osslsigncode), at the commit's time.
# The keys are never printed; they live only in a private temporary folder while the build runs, unless
# --build-dir keeps the build (and with it the keys) in DIR for a quicker next release.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -n 's/^# \{0,1\}//p' >&2
    exit 2
}
fail() {
    echo "release.sh: $*" >&2
    exit 1
}

config="" version="" out="dist" platforms="linux windows" sign_cert="" sign_key="" sign_pass="" build_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
        --config) [ $# -ge 2 ] || usage; config=$2; shift 2 ;;
        --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
        --out) [ $# -ge 2 ] || usage; out=$2; shift 2 ;;
        --platform) [ $# -ge 2 ] || usage; platforms=$2; shift 2 ;;
        --sign-cert) [ $# -ge 2 ] || usage; sign_cert=$2; shift 2 ;;
        --sign-key) [ $# -ge 2 ] || usage; sign_key=$2; shift 2 ;;
        --sign-pass) [ $# -ge 2 ] || usage; sign_pass=$2; shift 2 ;;
        --build-dir) [ $# -ge 2 ] || usage; build_dir=$2; shift 2 ;;
        -h | --help) usage ;;
        *) echo "release.sh: unknown argument: $1" >&2; usage ;;
    esac
done
[ -n "$config" ] && [ -n "$version" ] || usage
[ -f "$config" ] && [ -r "$config" ] || fail "cannot read the configuration $config"
[[ "$version" =~ ^[1-9][0-9]{0,9}$ ]] && [ "$version" -le 2147483647 ] ||
    fail "--version must be a whole number from 1 to 2147483647, not \"$version\""
for platform in $platforms; do
    [[ "$platform" =~ ^(linux|windows)$ ]] || fail "unknown platform \"$platform\" (linux or windows)"
done
if [ -n "$sign_cert$sign_key" ]; then
    [ -f "$sign_cert" ] && [ -f "$sign_key" ] || fail "--sign-cert and --sign-key need both files"
    [ -z "$sign_pass" ] || [[ "$sign_pass" =~ ^env:[A-Za-z_][A-Za-z0-9_]*$ ]] ||
        fail "--sign-pass takes env:NAME (a password never goes on the command line)"
fi

if [[ " $platforms " == *" windows "* ]]; then
    bash scripts/install-deps.sh --release >/dev/null
else
    bash scripts/install-deps.sh --release-linux >/dev/null
fi

# Everything that holds the keys stays in this folder, readable by this user only, and goes at the end.
umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -n "$build_dir" ]; then
    mkdir -p "$build_dir"
    build_root=$(cd "$build_dir" && pwd)
    chmod 700 "$build_root"
else
    build_root=$work
fi
umask 022

# The configuration as compiled in: env:NAME values replaced, the build version appended.
resolved="$build_root/configuration.conf"
rm -f "$resolved"
(umask 077 && : >"$resolved")
line_number=0
while IFS= read -r line || [ -n "$line" ]; do
    line_number=$((line_number + 1))
    if [[ "$line" =~ ^([[:space:]]*[A-Za-z]+[[:space:]]*=[[:space:]]*)env:([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*$ ]]; then
        variable=${BASH_REMATCH[2]}
        [ -n "${!variable+set}" ] || fail "$config: line $line_number: environment variable $variable is not set"
        value=${!variable}
        [[ "$value" != *$'\n'* && "$value" != *$'\r'* ]] ||
            fail "$config: line $line_number: environment variable $variable holds more than one line"
        line="${BASH_REMATCH[1]}$value"
    fi
    printf '%s\n' "$line" >>"$resolved"
done <"$config"
printf 'LauncherBuildVersion = %s\n' "$version" >>"$resolved"

# A setting of the configuration (its last line wins, as in the launcher), or Default.
setting() {
    local value
    value=$(sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$resolved" | tail -n 1 | sed 's/[[:space:]]*$//')
    printf '%s' "${value:-$2}"
}
project=$(setting ProjectName "Quarnel Project")
publisher=$(setting Publisher "$project")
program=$(setting ProgramName quarnel-launcher)
local_folder=$(setting LocalFolderName .Quarnel_Project)
registry_key=$(setting RegistryKeyName Quarnel_Project)
contact=$(setting Contact launcher@invalid)
[[ "$contact" =~ ^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$ ]] || fail "Contact must be an e-mail address, not \"$contact\""
[[ "$program" =~ ^[a-z0-9][a-z0-9.+-]{1,62}$ ]] ||
    fail "ProgramName must be 2 to 63 small Latin letters, digits, '.', '+' or '-', not \"$program\""
for name in "$project" "$publisher"; do
    [[ "$name" != *[\"\\\$\`\<\>\|\*\?:/\&]* ]] && [ -n "$name" ] ||
        fail "ProjectName and Publisher cannot hold any of \" \\ \$ \` < > | * ? : / &"
done
program_version=$(sed -n "s/^project(quarnel VERSION \([0-9.]*\).*/\1/p" CMakeLists.txt)
[ -n "$program_version" ] || fail "cannot read the program's version from CMakeLists.txt"

# The commit's time for every time stamp; a checkout with changes is built all the same, but says so.
# A SOURCE_DATE_EPOCH already set (a rebuild of a published release) is kept.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
[ -z "$(git status --porcelain 2>/dev/null)" ] || echo "release.sh: note: the checkout has changes that are not committed"
export TZ=UTC LC_ALL=C.UTF-8

mkdir -p "$out"
out=$(cd "$out" && pwd)
made=() # the files of this release in $out
# Paths of this machine out of the programs (file names in messages, debugging sections).
map_flags="-ffile-prefix-map=$root=. -ffile-prefix-map=$build_root=."

configure_flags=(
    -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARNEL_BUILD_TESTS=OFF -DQUARNEL_BUILD_BENCH=OFF
    "-DQUARNEL_BUILTIN_CONFIG=$resolved" "-DQUARNEL_PROGRAM_NAME=$program" "-DQUARNEL_PROJECT_NAME=$project"
    "-DQUARNEL_PUBLISHER=$publisher" "-DQUARNEL_RELEASE_BUILD_VERSION=$version"
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG $map_flags" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG $map_flags"
)

# The pictures of packages and shortcuts: the launcher's icon at the sizes desktops ask for.
icons="$work/icons"
mkdir -p "$icons"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --format=png --width=$size --height=$size --output="$icons/$size.png" resources/ui/app-icon.svg
done

sign() { # file: signs it in place
    [ -n "$sign_cert" ] || return 0
    local password=()
    if [ -n "$sign_pass" ]; then
        local variable=${sign_pass#env:}
        [ -n "${!variable+set}" ] || fail "environment variable $variable of --sign-pass is not set"
        printf '%s' "${!variable}" >"$work/sign-pass"
        password=(-readpass "$work/sign-pass")
    fi
    osslsigncode sign -certs "$sign_cert" -key "$sign_key" "${password[@]}" -h sha256 -n "$project" \
        -time "$SOURCE_DATE_EPOCH" -in "$1" -out "$1.signed" >/dev/null
    mv "$1.signed" "$1"
    rm -f "$work/sign-pass"
}

release_linux() {
    local build="$build_root/build-linux"
    echo "== Linux: building $program $version"
    cmake -S . -B "$build" "${configure_flags[@]}" "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s" >"$work/linux-configure.log" ||
        { cat "$work/linux-configure.log" >&2; fail "configuring the Linux build failed"; }
    cmake --build "$build" --target quarnel-launcher -j"$(nproc)" >"$work/linux-build.log" 2>&1 ||
        { tail -n 40 "$work/linux-build.log" >&2; fail "the Linux build failed"; }
    local binary="$build/apps/launcher/$program"
    "$binary" --version >/dev/null || fail "the built launcher does not read its compiled-in configuration"

    # The desktop entry and the AppStream metadata, under the program's name.
    local entry="$work/$program.desktop"
    sed -e "s/^Name=.*/Name=$project/" -e "s/^Exec=.*/Exec=$program/" -e "s/^Icon=.*/Icon=$program/" \
        -e "s/^StartupWMClass=.*/StartupWMClass=$program/" \
        -e "s/^Comment=.*/Comment=Log in and play the servers of $project/" \
        -e "s/^Comment\[ru\]=.*/Comment[ru]=Вход и игра на серверах $project/" \
        apps/launcher/quarnel-launcher.desktop >"$entry"
    desktop-file-validate "$entry" || fail "the desktop entry does not validate"

    # The Debian package: the program in /usr/bin (a package manager's place: the launcher then says to
    # update it through the package manager), its menu entry, icons and metadata.
    local package="$work/deb"
    mkdir -p "$package/DEBIAN" "$package/usr/bin" "$package/usr/share/applications" "$package/usr/share/metainfo" \
        "$package/usr/share/doc/$program"
    install -m 0755 "$binary" "$package/usr/bin/$program"
    install -m 0644 "$entry" "$package/usr/share/applications/$program.desktop"
    for size in 16 24 32 48 64 128 256; do
        install -D -m 0644 "$icons/$size.png" "$package/usr/share/icons/hicolor/${size}x$size/apps/$program.png"
    done
    install -D -m 0644 resources/ui/app-icon.svg "$package/usr/share/icons/hicolor/scalable/apps/$program.svg"
    # AppStream wants a reverse-DNS id: the launcher's own prefix and the program's name.
    local app_id="io.quarnel.launcher.${program//[-+.]/_}"
    cat >"$package/usr/share/metainfo/$app_id.metainfo.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>$app_id</id>
  <metadata_license>CC0-1.0</metadata_license>
  <project_license>LicenseRef-proprietary</project_license>
  <name>$project</name>
  <summary>Game launcher of $project</summary>
  <summary xml:lang="ru">Лаунчер игровых серверов $project</summary>
  <description>
    <p>Logs in to the servers of $project, keeps the game's files in line with the servers and starts the game.</p>
    <p xml:lang="ru">Вход на серверы $project, проверка и загрузка файлов игры, запуск игры.</p>
  </description>
  <developer_name>$publisher</developer_name>
  <launchable type="desktop-id">$program.desktop</launchable>
  <provides><binary>$program</binary></provides>
  <categories><category>Game</category></categories>
  <content_rating type="oars-1.1"/>
  <releases><release version="$version+$program_version" date="$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)"/></releases>
</component>
EOF
    appstreamcli validate --no-net "$package/usr/share/metainfo/$app_id.metainfo.xml" >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log" >&2; fail "the AppStream metadata does not validate"; }
    cat >"$package/usr/share/doc/$program/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $program
Comment: The game launcher of $project, built by $publisher from the Quarnel launcher's sources.

Files: *
Copyright: $(date -u -d "@$SOURCE_DATE_EPOCH" +%Y) $publisher
License: proprietary
 All rights reserved by the publisher.
EOF
    printf '%s (%s+%s) unstable; urgency=medium\n\n  * Launcher build %s.\n\n -- %s <launcher@invalid>  %s\n' \
        "$program" "$version" "$program_version" "$version" "$publisher" \
        "$(date -u -R -d "@$SOURCE_DATE_EPOCH")" | sed "s/<launcher@invalid>/<$contact>/" |
        gzip -9n >"$package/usr/share/doc/$program/changelog.gz"
    mkdir -p "$package/usr/share/man/man1"
    cat <<EOF | gzip -9n >"$package/usr/share/man/man1/$program.1.gz"
.TH ${program^^} 1 "$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)" "$version" "$project"
.SH NAME
$program \\- game launcher of $project
.SH SYNOPSIS
.B $program
.RB [ \\-\\-login
.IR name ]
.br
.B $program \\-\\-version
.SH DESCRIPTION
Logs in to the servers of $project, keeps the game's files in line with the servers' lists and starts the
game. The back end's addresses are built into the program.
.SH OPTIONS
.TP
.BI \\-\\-login " name"
fills the login field.
.TP
.B \\-\\-version
prints the program's version and its launcher build version.
EOF

    # Dependencies: what the program links, as dpkg-shlibdeps names it.
    local shlibs="$work/shlibs"
    mkdir -p "$shlibs/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$program" "$program" >"$shlibs/debian/control"
    local depends
    depends=$(cd "$shlibs" && dpkg-shlibdeps -O -e"$package/usr/bin/$program" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
    [ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"
    cat >"$package/DEBIAN/control" <<EOF
Package: $program
Version: $version+$program_version
Architecture: amd64
Maintainer: $publisher <$contact>
Installed-Size: $(du -sk --apparent-size "$package/usr" | cut -f1)
Depends: $depends
Section: misc
Priority: optional
Description: game launcher of $project
 Logs in to the servers of $project, keeps the game's files in line with
 the servers' lists and starts the game.
EOF
    find "$package" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
    local deb="$out/${program}_${version}+${program_version}_amd64.deb"
    dpkg-deb --root-owner-group -Zxz --build "$package" "$deb" >/dev/null
    made+=("$(basename "$deb")")

    # The per-user installation: the same files, put under ~/.local by install.sh, where the launcher can
    # replace itself.
    local name="$program-$version"
    local tree="$work/tar/$name"
    mkdir -p "$tree/icons"
    install -m 0755 "$binary" "$tree/$program"
    install -m 0644 "$entry" "$tree/$program.desktop"
    for size in 16 24 32 48 64 128 256; do install -m 0644 "$icons/$size.png" "$tree/icons/$size.png"; done
    sed -e "s/@PROGRAM@/$program/g" -e "s/@PROJECT@/$project/g" scripts/release/install.sh.in >"$tree/install.sh"
    chmod 0755 "$tree/install.sh"
    find "$tree" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
    tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --format=gnu \
        -C "$work/tar" -cf - "$name" | gzip -9n >"$out/$name-linux-x86_64.tar.gz"
    made+=("$name-linux-x86_64.tar.gz")
    echo "== Linux: $(basename "$deb"), $name-linux-x86_64.tar.gz"
}

release_windows() {
    local build="$build_root/build-windows"
    echo "== Windows: building $program.exe $version (the libraries for Windows come from their cache)"
    bash scripts/build-windows-deps.sh >"$work/windows-deps.log" 2>&1 ||
        { tail -n 40 "$work/windows-deps.log" >&2; fail "building the libraries for Windows failed"; }
    local prefix
    prefix=$(bash scripts/build-windows-deps.sh --print-prefix)
    # No time stamp in the program's headers; stripped.
    cmake -S . -B "$build" "${configure_flags[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
        "-DQUARNEL_WINDOWS_DEPS=$prefix" "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -Wl,--no-insert-timestamp" \
        >"$work/windows-configure.log" || { cat "$work/windows-configure.log" >&2; fail "configuring the Windows build failed"; }
    cmake --build "$build" --target quarnel-launcher -j"$(nproc)" >"$work/windows-build.log" 2>&1 ||
        { tail -n 40 "$work/windows-build.log" >&2; fail "the Windows build failed"; }
    local exe="$out/$program.exe"
    cp "$build/apps/launcher/$program.exe" "$exe"
    sign "$exe"
    made+=("$program.exe")

    # The installer: per user, no administrator rights; the program's own icon.
    local installer="$out/$program-$version-setup.exe"
    local size_kb
    size_kb=$(( ($(stat -c %s "$exe") + 1023) / 1024 ))
    local uninstall_sign=()
    if [ -n "$sign_cert" ]; then
        cat >"$work/sign-uninstaller.sh" <<EOF
#!/usr/bin/env bash
set -e
$(declare -f sign fail)
sign_cert='$sign_cert' sign_key='$sign_key' sign_pass='$sign_pass' project='$project' work='$work'
SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH sign "\$1"
EOF
        uninstall_sign=("-DSIGN_UNINSTALLER=bash $work/sign-uninstaller.sh")
    fi
    makensis -V2 -INPUTCHARSET UTF8 "-DPROGRAM=$program" "-DPROJECT=$project" "-DPUBLISHER=$publisher" \
        "-DVERSION=$version" "-DPROGRAM_VERSION=$program_version" "-DEXE=$exe" "-DSIZE_KB=$size_kb" \
        "-DICON=$build/apps/launcher/icon/quarnel-launcher.ico" "-DLOCAL_FOLDER=$local_folder" "-DREGISTRY_KEY=$registry_key" \
        "-DOUTFILE=$installer" "${uninstall_sign[@]}" scripts/release/installer.nsi >"$work/nsis.log" 2>&1 ||
        { cat "$work/nsis.log" >&2; fail "makensis failed"; }
    sign "$installer"
    made+=("$(basename "$installer")")
    echo "== Windows: $program.exe, $(basename "$installer")"
}

for platform in $platforms; do
    "release_$platform"
done

(cd "$out" && printf '%s\n' "${made[@]}" | LC_ALL=C sort | xargs -d '\n' sha256sum >SHA256SUMS)
echo "Release $version of $project in $out:"
(cd "$out" && for file in "${made[@]}" SHA256SUMS; do printf '  %10s  %s\n' "$(stat -c %s "$file")" "$file"; done)
