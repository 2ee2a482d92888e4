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

fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        echo "windows on the display:" >&2
        for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
            echo "  $(xdotool getwindowname "$id" 2>/dev/null)" >&2
        done
        if command -v xwd >/dev/null; then
            xwd -root -silent >"$work/failure.xwd" 2>/dev/null && echo "screen: $work/failure.xwd" >&2
        fi
    fi
    exit 1
}
step() { echo "-- $*"; }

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
windows_path() { echo "Z:${1//\//\\}"; }

# Windows whose name is exactly $1, the largest first (wine adds small windows of its own).
windows_named() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
        xdotool getwindowgeometry "$id" 2>/dev/null | awk -v id="$id" '/Geometry/ { split($2, s, "x"); print s[1] * s[2], id }'
    done | sort -rn | awk '{ print $2 }'
}
wait_for_window() {
    local deadline=$((SECONDS + timeout_s)) id
    while [ $SECONDS -lt $deadline ]; do
        id="$(windows_named "$1" | head -n 1)"
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
wait_until_gone() {
    local deadline=$((SECONDS + timeout_s))
    while [ $SECONDS -lt $deadline ]; do
        [ -z "$(windows_named "$1")" ] && return 0
        sleep 0.2
    done
    return 1
}
# With no window manager, a click into the window and a focus give it the keys.
# The click goes to the middle, away from the menu bar.
focus() {
    local size
    size="$(xdotool getwindowgeometry "$1" | awk '/Geometry/ { split($2, s, "x"); print int(s[1] / 2), int(s[2] / 2) }')"
    # shellcheck disable=SC2086 # two numbers
    xdotool mousemove --window "$1" $size click 1
    xdotool windowfocus --sync "$1"
}
# Presses a shortcut in window $1 until the dialog named $3 comes (a key that
# arrives while the window is still settling is lost), and prints the dialog.
press_for_dialog() {
    local dialog _
    for _ in 1 2 3; do
        focus "$1"
        xdotool key "$2"
        if dialog="$(timeout_s=20 wait_for_window "$3")"; then
            echo "$dialog"
            return 0
        fi
    done
    return 1
}
start_program() {
    (cd "$app" && exec "$wine" Varnel.exe </dev/null >>"$work/program.log" 2>&1) &
    program_pid=$!
}
wait_for_exit() {
    local deadline=$((SECONDS + timeout_s))
    while kill -0 "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
    return 0
}

step "starting Varnel.exe"
start_program
first_pid=$program_pid
main="$(wait_for_window "Varnel :: .*")" || fail "no main window within ${timeout_s}s"
shown="$(xdotool getwindowname "$main")"
[ "$shown" = "$caption" ] || fail "caption is '$shown', expected '$caption'"
step "caption: $shown"

step "File > Select Files (Ctrl+S): a.txt and b.txt through wine's dialog"
dialog="$(press_for_dialog "$main" ctrl+s "Open existing file")" || fail "no file dialog after Ctrl+S"
# No click: the dialog starts with its file name field focused. wine maps the
# dialog's window before it has made that field; keys typed before then are lost.
sleep 1
xdotool windowfocus --sync "$dialog"
xdotool type --delay 30 "$(windows_path "$work/data")\\"
xdotool key Return
sleep 1
xdotool type --delay 30 '"a.txt" "b.txt"'
xdotool key Return
wait_until_gone "Open existing file" || fail "the file dialog did not close"

# One job through the save dialog: the name typed is the file written, with
# nothing added to it, whatever its extension or none.
concatenate_into() {
    local name=$1
    step "File > Concatenate (Ctrl+C) into '$name'"
    dialog="$(press_for_dialog "$main" ctrl+c "Save concatenated file as")" || fail "no save dialog after Ctrl+C"
    # No click: the dialog starts with its file name field focused. wine maps the
    # dialog's window before it has made that field; keys typed before then are lost.
    sleep 1
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 30 "$(windows_path "$work/$name")"
    xdotool key Return
    wait_until_gone "Save concatenated file as" || fail "the save dialog did not close"
    local deadline=$((SECONDS + timeout_s))
    until cmp -s "$work/$name" "$work/expected"; do
        [ $SECONDS -lt $deadline ] || fail "'$name' does not hold the inputs' bytes: $(ls "$work")"
        sleep 0.2
    done
    step "'$name' holds the bytes of a.txt and b.txt ($(stat -c %s "$work/$name") bytes)"
}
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
