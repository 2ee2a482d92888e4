# The program's windows on a private X display under wine, driven from
# outside with xdotool as a user would; sourced by the end-to-end tests.
# The caller sets $work (its folder, with the inputs a.txt and b.txt in
# $work/data), $timeout_s, and $main (the main window) once it is up.
# shellcheck shell=bash disable=SC2154 # work, timeout_s and main come from the caller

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
wait_for_exit() {
    local deadline=$((SECONDS + timeout_s))
    while kill -0 "$1" 2>/dev/null; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
    return 0
}

# File > Select Files (Ctrl+S): a.txt and b.txt of $work/data through wine's dialog.
select_inputs() {
    step "File > Select Files (Ctrl+S): a.txt and b.txt through wine's dialog"
    local dialog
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
}

# One job through the save dialog: the name typed is the file written, with
# nothing added to it, whatever its extension or none.
concatenate_into() {
    local name=$1
    step "File > Concatenate (Ctrl+C) into '$name'"
    local dialog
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
