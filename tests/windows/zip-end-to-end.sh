#!/usr/bin/env bash
# The Windows zip as a user meets it, driven from outside under wine: unpacked
# into a fresh folder and a fresh wine prefix (nothing else installed), started
# on a private Xvfb display with Qt's Windows platform. It checks the caption,
# runs a job through the real window and wine's own file dialogs, checks the
# output's bytes, closes the window, checks the session file beside the
# executable, and checks that a second start ends without a second window.
# Usage: tests/windows/zip-end-to-end.sh <Varnel-<version>-win64.zip> [<work folder>]
set -euo pipefail

zip="$(realpath "$1")"
version="$(basename "$zip" | sed -n 's/^Varnel-\(.*\)-win64\.zip$/\1/p')"
[ -n "$version" ] || { echo "not a Varnel-<version>-win64.zip: $zip" >&2; exit 2; }
caption="Varnel ::  ${version}_x64"
work="${2:-$(mktemp -d "${TMPDIR:-/tmp}/varnel-zip.XXXXXX")}"
rm -rf "$work"
mkdir -p "$work"
work="$(realpath "$work")"
timeout_s=90

# shellcheck source=tests/windows/desktop.sh
source "$(dirname "$0")/desktop.sh"
# shellcheck source=scripts/wine-prefix.sh
source "$(dirname "$0")/../../scripts/wine-prefix.sh"
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
export LC_ALL=C.UTF-8
wine_prefix_start "$work/prefix" xvfb

step "unpacking $(basename "$zip")"
unzip -q "$zip" -d "$work/unpacked"
app="$work/unpacked/Varnel-$version-win64"
[ -f "$app/Varnel.exe" ] || fail "the zip has no Varnel-$version-win64/Varnel.exe"

mkdir "$work/data"
printf 'first line\r\nno newline at end' >"$work/data/a.txt"
printf '\0binary\377\n' >"$work/data/b.txt"
start_program() {
    (cd "$app" && exec "$wine" Varnel.exe </dev/null >>"$work/program.log" 2>&1) &
    program_pid=$!
}
step "starting Varnel.exe"
start_program
first_pid=$program_pid
main="$(wait_for_window "Varnel :: .*")" || fail "no main window within ${timeout_s}s"
shown="$(xdotool getwindowname "$main")"
[ "$shown" = "$caption" ] || fail "caption is '$shown', expected '$caption'"
step "caption: $shown"

select_inputs

cat "$work/data/a.txt" "$work/data/b.txt" >"$work/expected"
concatenate_into out.txt
# The first filter is Text (*.txt): neither name may come back with ".txt".
concatenate_into noext
concatenate_into "bin out.dat"
for added in noext.txt "bin out.dat.txt"; do
    [ ! -e "$work/$added" ] || fail "the save dialog wrote '$added', not the name typed"
done

step "closing the window (Alt+F4)"
focus "$main"
xdotool key alt+F4
wait_for_exit "$first_pid" || fail "Varnel.exe did not end after its window was closed"
[ -f "$app/Varnel.xml" ] || fail "no Varnel.xml beside Varnel.exe after the close"
grep -q '<MainForm ' "$app/Varnel.xml" || fail "Varnel.xml holds no MainForm: $(cat "$app/Varnel.xml")"
# The folder the dialog was last in, in whichever separators the program stores.
if ! grep -Eq 'OD1_InitialDir="Z:[/\\][^"]*data[/\\]"' "$app/Varnel.xml"; then
    fail "Varnel.xml does not hold the dialog's folder: $(cat "$app/Varnel.xml")"
fi
step "Varnel.xml written beside Varnel.exe"

step "a second start while one runs"
start_program
running_pid=$program_pid
main="$(wait_for_window "Varnel :: .*")" || fail "no main window on the restart"
start_program
second_pid=$program_pid
wait_for_exit "$second_pid" || fail "the second start did not end"
second_status=0
wait "$second_pid" || second_status=$?
[ "$second_status" -eq 0 ] || fail "the second start ended with status $second_status"
kill -0 "$running_pid" 2>/dev/null || fail "the running copy ended when the second one started"
count="$(windows_named "Varnel :: .*" | wc -l)"
[ "$count" -eq 1 ] || fail "$count main windows after the second start, expected 1"
step "the second start ended without a window"
focus "$main"
xdotool key alt+F4
wait_for_exit "$running_pid" || fail "the running copy did not end after its window was closed"

echo "PASS: the zip runs under wine: caption, job, session file, single instance"
# The server first: it is found through its prefix, and would outlive it.
wine_prefix_stop
rm -rf "$work"
