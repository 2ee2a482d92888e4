#!/usr/bin/env bash
# Makes the Debian package and checks it: its name, fields and contents, and
# that the desktop entry and the AppStream metadata it installs validate. Run
# as root, it also installs the package with apt, starts the installed program
# headless, ends it with SIGTERM as a logout would, removes the package with
# whatever its installation pulled in, and checks that nothing is left behind.
# scripts/test.sh runs it; it also runs on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/setup.sh "${package_test_packages[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash scripts/package.sh >"$work/package.log" 2>&1 || { cat "$work/package.log"; exit 1; }
# Once more from a second build folder that shares nothing with the first
# but the sources: one commit must give the same bytes.
rm -rf build/package-again
bash scripts/package.sh --build build/package-again >"$work/package.log" 2>&1 || { cat "$work/package.log"; exit 1; }

passed=0
failed=0
skipped=0
# check <what> <command...>: runs the command and counts the result.
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok - $what"
        passed=$((passed + 1))
    else
        echo "FAILED - $what"
        failed=$((failed + 1))
    fi
}
skip() {
    echo "skipped - $1"
    skipped=$((skipped + 1))
}
summary() {
    echo "package: $passed passed, $failed failed, $skipped skipped"
    [ "$failed" -eq 0 ]
}

cache=build/package/CMakeCache.txt
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
app_id=$(sed -n 's/^VARNEL_APP_ID:STRING=//p' "$cache")
deb="$PWD/build/package/varnel_${version}_amd64.deb"

check "the package is varnel_${version}_amd64.deb" test -f "$deb"
[ -f "$deb" ] || { summary; exit 1; }
check "a second build of the commit gives the same bytes" cmp "$deb" "build/package-again/$(basename "$deb")"
rm -rf build/package-again

field() { dpkg-deb -f "$deb" "$1"; }
check "it is the package varnel, version $version, for amd64" \
    test "$(field Package) $(field Version) $(field Architecture)" = "varnel $version amd64"
# Computed by dpkg-shlibdeps: the package that holds each library the binary
# links, with the version its symbols need. Asked of dpkg here, since releases
# name them differently (libqt6core6, libqt6core6t64).
depends=$(field Depends)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
depends_on_holder() {
    local holder
    holder=$(dpkg-query -S "*/$1" 2>/dev/null | sed -n "s|^\([^:,]*\)[^ ]*: \(/usr\)\?/lib/$multiarch/$1\$|\1|p" | head -n 1)
    [ -n "$holder" ] || { echo "no installed package holds $1"; return 1; }
    grep -Eq "(^|, )${holder//+/\\+} \(>= [^)]+\)" <<<"$depends" || { echo "Depends: $depends"; return 1; }
}
# Debian's packages install under /usr; /usr/local and /opt are the admin's.
check "it installs into /usr/bin and /usr/share only" \
    test -z "$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -Ev '^\./(usr/((bin|share)(/.*)?)?)?$')"

root=$work/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
check "it installs the program" test -x "$root/usr/bin/Varnel"
needed=$(readelf -d "$root/usr/bin/Varnel" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
for library in libQt6Core.so.6 libQt6Gui.so.6 libQt6Widgets.so.6 libstdc++.so.6 libc.so.6; do
    check "it links $library" grep -qx -F "$library" <<<"$needed"
done
# The single-instance guard's socket is its own: Qt Network would cost every start.
check "it does not link Qt Network" test -z "$(grep -x -F libQt6Network.so.6 <<<"$needed")"
for library in $needed; do
    check "it depends on the package that holds $library" depends_on_holder "$library"
done
# Built as Debian builds: hardened, stripped as dh_strip strips, no RUNPATH.
program_dynamic=$(readelf -d "$root/usr/bin/Varnel")
program_symbols=$(readelf --dyn-syms -W "$root/usr/bin/Varnel")
check "the program has no RUNPATH or RPATH" test -z "$(grep -E '\((RUNPATH|RPATH)\)' <<<"$program_dynamic")"
check "its relocations are bound at start (BIND_NOW)" grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$program_dynamic"
check "they are read-only after that (GNU_RELRO)" grep -q GNU_RELRO <(readelf -l -W "$root/usr/bin/Varnel")
check "it has the stack protector" grep -q '__stack_chk_fail' <<<"$program_symbols"
check "it calls the fortified functions" grep -Eq '__[a-z0-9_]+_chk\b' <<<"$program_symbols"
check "it carries no .comment section" test -z "$(readelf -S -W "$root/usr/bin/Varnel" | grep -F ' .comment ')"
# What the files weigh, in KiB, and one more for each entry at most: the
# field must lie in between.
read -r file_kib entries < <(find "$root" -mindepth 1 -printf '%y %s\n' |
    awk '$1 == "f" { bytes += $2 } { n++ } END { printf "%d %d\n", bytes / 1024, n }')
installed_size=$(field Installed-Size)
check "Installed-Size ($installed_size KiB) is what it installs ($file_kib KiB in $entries entries)" \
    test "$installed_size" -ge "$file_kib" -a "$installed_size" -le $((file_kib + entries))
# lintian shown everything; root's warning about itself goes to standard error.
lintian_tags() { lintian -I --pedantic "$deb" 2>/dev/null || true; }
said=$(lintian_tags)
check "lintian -I --pedantic says nothing about hardening" test -z "$(grep -i hardening <<<"$said")"
check "lintian finds no error or warning" test -z "$(grep -E '^[EW]: ' <<<"$said")"
[ -z "$said" ] || echo "$said"
check "varnel is a link to it" test "$(readlink "$root/usr/bin/varnel")" = Varnel
for size in 16 32 48 64 128 256; do
    check "its icon, ${size}x${size}, is named after the id" \
        test -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
done
check "its manual page serves both commands" \
    test -f "$root/usr/share/man/man1/varnel.1.gz" -a "$(readlink "$root/usr/share/man/man1/Varnel.1.gz")" = varnel.1.gz
check "its changelog names this version" grep -q "^varnel ($version) " <(zcat "$root/usr/share/doc/varnel/changelog.gz")
check "its scalable icon is named after the id" test -f "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg"

# Runs a validator, showing what it said only when it fails.
passes() {
    local said
    said=$("$@" 2>&1) || { echo "$said"; return 1; }
}
# desktop-file-validate passes with warnings and hints: any word from it fails.
silent() {
    local said
    said=$("$@" 2>&1) && [ -z "$said" ] || { echo "$said"; return 1; }
}
check "desktop-file-validate passes the desktop entry" silent desktop-file-validate "$desktop"
check "the entry starts varnel and shows the installed icon" \
    test "$(grep -E '^(Exec|Icon)=' "$desktop" | tr '\n' ' ')" = "Exec=varnel Icon=$app_id "
check "appstreamcli validate --no-net passes the metadata" passes appstreamcli validate --no-net "$metainfo"
check "the metadata launches the entry" grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
check "the metadata gives LICENSE's licence" grep -q "<project_license>MIT</project_license>" "$metainfo"
check "the metadata dates this release" grep -Eq "<release version=\"$version\" date=\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"" "$metainfo"
copyright=$root/usr/share/doc/varnel/copyright
check "the copyright file carries the licence's holder and text" \
    grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)\$" "$copyright"
check "the copyright file carries the licence's every line" \
    diff <(sed '1,/^Copyright/d; /^$/d' LICENSE) <(sed '1,/^License:/d; /^ \.$/d; s/^ //' "$copyright")

if [ "$(id -u)" -ne 0 ]; then
    skip "installing, starting and removing the package need root"
    summary
    exit
fi
if dpkg-query -W -f='${Status}' varnel 2>/dev/null | grep -q 'ok installed'; then
    skip "installing, starting and removing: a varnel package is installed already"
    summary
    exit
fi

apt_get() {
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; return 1; }
}
system_files() { find /usr /etc /opt -xdev 2>/dev/null | LC_ALL=C sort; }
installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | LC_ALL=C sort
}
# Removes varnel and whatever its installation pulled in, also after a
# failure: the machine is left as it was found.
restore_system() {
    local added
    added=$(comm -13 "$work/packages-before" <(installed_packages) | tr '\n' ' ')
    # shellcheck disable=SC2086 # one word a package
    [ -z "$added" ] || apt_get purge $added
}
system_files >"$work/files-before"
installed_packages >"$work/packages-before"
trap 'restore_system; rm -rf "$work"' EXIT

check "apt-get installs the package with what it needs" apt_get install --no-install-recommends "$deb"
check "varnel is a command" test "$(command -v varnel)" = /usr/bin/varnel

# A user's start, headless: a home and a runtime folder (mode 0700) of its own,
# which also stands for /tmp, where the copies of a user find each other.
home=$work/home
runtime=$work/runtime
mkdir -p "$home"
mkdir -m 0700 "$runtime"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" VARNEL_TEST_TMP="$runtime" \
    QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 \
    varnel >"$work/varnel.log" 2>&1 &
pid=$!
# The window is built once the single-instance endpoint is up.
endpoint_up() { [ -n "$(find "$runtime" -maxdepth 2 -type s -name 'tuniqueinstance_*')" ]; }
for _ in $(seq 600); do
    endpoint_up || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
done
check "the installed program starts headless" endpoint_up
# Let the event loop show the window before the signal comes.
sleep 1
kill -TERM "$pid" 2>/dev/null || true
for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -KILL "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
check "SIGTERM ends it with exit status 0, as Quit does" test "$status" -eq 0
check "and it saves the session in ~/.config/Varnel/" test -f "$home/.config/Varnel/Varnel.xml"
[ "$status" -eq 0 ] || cat "$work/varnel.log"

check "apt-get removes the package" apt_get purge varnel
restore_system
trap 'rm -rf "$work"' EXIT
system_files >"$work/files-after"
check "nothing is left behind in /usr, /etc and /opt" diff "$work/files-before" "$work/files-after"
summary
