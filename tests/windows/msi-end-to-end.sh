#!/usr/bin/env bash
# The Windows installer as a user meets it, under wine: installed silently
# (msiexec /i ... /qn) into a fresh prefix, the program started from where its
# Start menu shortcut points, its caption and a job checked through the real
# window, its session file found in the user's LocalAppData; later versions
# installed over it replace it, earlier ones are refused, whichever part of the
# version differs; then uninstalled silently (msiexec /x ... /qn),
# which must leave nothing of it behind but the user's session file.
# Usage: tests/windows/msi-end-to-end.sh <Varnel-<version>-win64.msi> [<work folder>]
set -euo pipefail

msi="$(realpath "$1")"
version="$(basename "$msi" | sed -n 's/^Varnel-\(.*\)-win64\.msi$/\1/p')"
[ -n "$version" ] || { echo "not a Varnel-<version>-win64.msi: $msi" >&2; exit 2; }
caption="Varnel ::  ${version}_x64"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/varnel-msi.XXXXXX")}"
rm -rf "$work"
mkdir -p "$work"
work="$(realpath "$work")"
timeout_s=90
here="$(cd "$(dirname "$0")" && pwd)"

# shellcheck source=tests/windows/desktop.sh
source "$here/desktop.sh"
# shellcheck source=scripts/wine-prefix.sh
source "$here/../../scripts/wine-prefix.sh"
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
export LC_ALL=C.UTF-8
wine_prefix_start "$work/prefix" xvfb
# Else wine copies the Start menu entry into this machine's own menus.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"

drive_c="$WINEPREFIX/drive_c"
profile="$(find "$drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)"
[ -n "$profile" ] || fail "no user profile in the prefix"
# Every file and folder of the prefix's drive but Windows' own.
files_on_drive() { (cd "$drive_c" && find . -path ./windows -prune -o -print | LC_ALL=C sort); }
uninstall_entries() {
    local root
    for root in HKCU HKLM; do
        "$wine" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null | tr -d '\r'
    done
}
msiexec() {
    local status=0
    "$wine" msiexec "$@" </dev/null >>"$work/msiexec.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "msiexec $* ended with status $status"
}

mkdir "$work/data"
printf 'first line\r\nno newline at end' >"$work/data/a.txt"
printf '\0binary\377\n' >"$work/data/b.txt"
cat "$work/data/a.txt" "$work/data/b.txt" >"$work/expected"
files_on_drive >"$work/files-before"

step "msiexec /i $(basename "$msi") /qn"
msiexec /i "$(windows_path "$msi")" /qn
program_dir="$profile/AppData/Local/Programs/Varnel"
[ -f "$program_dir/Varnel.exe" ] || fail "nothing in the user's programs folder: $(ls "$profile/AppData/Local")"
# The Windows style plugin is named for the Qt it comes with.
[ -n "$(find "$program_dir/styles" -maxdepth 1 \( -name qwindowsvistastyle.dll -o -name qmodernwindowsstyle.dll \))" ] ||
    fail "the installer did not install Qt's Windows style"
for dll in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll platforms/qwindows.dll \
    libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll LICENSE.txt LICENSES/LGPL-3.0-only.txt; do
    [ -f "$program_dir/$dll" ] || fail "the installer did not install $dll"
done

shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Varnel.lnk"
[ -f "$shortcut" ] || fail "no Start menu shortcut in the user's own Start menu"
target="$(strings "$shortcut" | grep -o -m 1 -i '[A-Z]:\\.*\\Varnel\.exe$' || true)"
[ -n "$target" ] || fail "the shortcut names no Varnel.exe"
unix_path() { local rest="${1:3}"; echo "$drive_c/${rest//\\//}"; }
target_unix="$(unix_path "$target")"
[ "$(realpath "$target_unix")" = "$(realpath "$program_dir/Varnel.exe")" ] ||
    fail "the shortcut points to $target, not to the installed program"
icon="$(strings -el "$shortcut" | grep -o -m 1 -i '[A-Z]:\\.*\.ico$' || true)"
[ -n "$icon" ] || fail "the shortcut shows no icon"
icon_unix="$(unix_path "$icon")"
[ -f "$icon_unix" ] || fail "the shortcut's icon $icon is not there"
cmp -s "$icon_unix" "$here/../../resources/icons/varnel.ico" || fail "the shortcut's icon is not the program's"
step "Start menu shortcut to $target, with the program's icon"

entries="$(uninstall_entries)"
grep -q 'DisplayName *REG_SZ *Varnel$' <<<"$entries" || fail "no entry in the installed programs"
grep -q "DisplayVersion *REG_SZ *$version\$" <<<"$entries" || fail "the installed programs do not show version $version"
grep -q 'Comments *REG_SZ .*MIT License' <<<"$entries" || fail "the installed programs do not show the licence"
step "installed programs: Varnel $version, MIT License"

step "starting the program from where the shortcut points"
(cd "$program_dir" && exec "$wine" "$target" </dev/null >>"$work/program.log" 2>&1) &
program_pid=$!
main="$(wait_for_window "Varnel :: .*")" || fail "no main window within ${timeout_s}s"
shown="$(xdotool getwindowname "$main")"
[ "$shown" = "$caption" ] || fail "caption is '$shown', expected '$caption'"
step "caption: $shown"
select_inputs
concatenate_into out.txt
step "closing the window (Alt+F4)"
focus "$main"
xdotool key alt+F4
wait_for_exit "$program_pid" || fail "the program did not end after its window was closed"
session="$profile/AppData/Local/Varnel/Varnel.xml"
[ -f "$session" ] || fail "no session file in %LOCALAPPDATA%\\Varnel\\"
grep -q '<MainForm ' "$session" || fail "the session file holds no MainForm: $(cat "$session")"
[ ! -e "$program_dir/Varnel.xml" ] || fail "the installed program wrote its session file beside itself"
step "session file in %LOCALAPPDATA%\\Varnel\\"

# Later releases, made from this one's own files: one whose version differs
# only in the fourth part, which Windows Installer alone would take for the
# same version, and one whose third part is higher. Each replaces what is
# installed and leaves one entry; going back to an earlier one is refused.
IFS=. read -r major minor patch tweak <<<"$version"
next_tweak="$major.$minor.$patch.$((tweak + 1))"
next_patch="$major.$minor.$((patch + 1)).0"
msiextract -C "$work/later" "$msi" >/dev/null
later_files="$(dirname "$(find "$work/later" -name Varnel.exe | head -n 1)")"
package_of() { echo "$work/Varnel-$1-win64.msi"; }
for later in "$next_tweak" "$next_patch"; do
    bash "$here/../../scripts/make-msi.sh" "$later_files" "$later" "$here/../../resources/icons/varnel.ico" \
        "MIT License" "$(package_of "$later")"
done
msiinfo export "$(package_of "$next_tweak")" LaunchCondition | tr -d "\r" | grep -q 'VARNELINSTALLEDRELEASE.*A later version of Varnel is already installed\.$' ||
    fail "the package's check on the whole version does not say \"A later version of Varnel is already installed.\""
installed_as() {
    local entries
    entries="$(uninstall_entries)"
    [ "$(grep -c 'DisplayName *REG_SZ *Varnel$' <<<"$entries")" -eq 1 ] ||
        fail "$(grep -c 'DisplayName *REG_SZ *Varnel$' <<<"$entries") entries in the installed programs, not one"
    grep -q "DisplayVersion *REG_SZ *${1//./\\.}\$" <<<"$entries" ||
        fail "the installed programs show $(sed -n 's/.*DisplayVersion *REG_SZ *//p' <<<"$entries"), not $1"
    [ -f "$program_dir/Varnel.exe" ] || fail "the program is gone"
}
upgrade_to() {
    step "$1 over it"
    msiexec /i "$(windows_path "$(package_of "$1")")" /qn
    installed_as "$1"
}
refused() {
    local status=0
    step "$(basename "$1") over $2: refused"
    "$wine" msiexec /i "$(windows_path "$1")" /qn </dev/null >>"$work/msiexec.log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || fail "installing $(basename "$1") over $2 was accepted"
    installed_as "$2"
}
upgrade_to "$next_tweak"
refused "$msi" "$next_tweak"
upgrade_to "$next_patch"
refused "$(package_of "$next_tweak")" "$next_patch"

step "msiexec /x /qn"
msiexec /x "$(windows_path "$(package_of "$next_patch")")" /qn
files_on_drive >"$work/files-after"
# The Installer's own cache folder for the user may stay, empty.
installer_cache="./${profile#"$drive_c"/}/AppData/Roaming/Microsoft/Installer"
[ -z "$(ls -A "$drive_c/$installer_cache" 2>/dev/null)" ] || fail "left in the Installer's cache: $(ls "$drive_c/$installer_cache")"
left="$(comm -13 "$work/files-before" "$work/files-after" | grep -vxF "$installer_cache" || true)"
expected_left="$(printf '%s\n' "${session%/*}" "$session" | sed "s|^$drive_c|.|")"
[ "$left" = "$expected_left" ] || fail "after the uninstall, beyond the session file: $(comm -13 <(echo "$expected_left") <(echo "$left"))"
! grep -q 'Varnel' <<<"$(uninstall_entries)" || fail "the installed programs still show Varnel"
! "$wine" reg query 'HKCU\Software\Varnel' >/dev/null 2>&1 || fail "HKCU\\Software\\Varnel is left"
step "nothing left but the session file"

echo "PASS: the installer under wine: install, shortcut, installed programs, caption, job, session file, upgrades, downgrades refused, uninstall"
wine_prefix_stop
rm -rf "$work"
