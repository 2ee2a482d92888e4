#!/usr/bin/env bash
# Runs a test program the way a desktop with a screen reader runs a program:
# on an X display (a private Xvfb) in a private D-Bus session whose
# accessibility bus (AT-SPI's) is up and asks for reports, so that Qt's bridge
# turns accessibility on. A Qt program: it is given the platform on its command
# line, which wins over the platform a test program chooses for itself.
#   with-accessibility-bus.sh <program> [arguments...]
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail

for tool in Xvfb dbus-run-session dbus-send; do
    if ! command -v "$tool" >/dev/null; then
        echo "with-accessibility-bus.sh: $tool is missing (packages xvfb, dbus-daemon, dbus-bin, at-spi2-core)" >&2
        exit 77
    fi
done

# The buses' sockets and the launcher's files go here, not into the user's own
# runtime folder or home.
scratch="$(mktemp -d)"
xvfb_pid=""
stop() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap stop EXIT

# Xvfb takes a free display number and writes it to the file.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$scratch/display" ] && break
    sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
    echo "with-accessibility-bus.sh: Xvfb did not start" >&2
    exit 1
fi
DISPLAY=":$(head -n 1 "$scratch/display")"
mkdir -m 0700 "$scratch/runtime" "$scratch/home"
export DISPLAY XDG_RUNTIME_DIR="$scratch/runtime" HOME="$scratch/home"
# The bridge only watches for the accessibility bus, it does not start it; a
# screen reader's desktop has it running. QT_LINUX_ACCESSIBILITY_ALWAYS_ON
# stands for the screen reader that asks for the reports.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || {
        echo "with-accessibility-bus.sh: no accessibility bus (package at-spi2-core)" >&2
        exit 77
    }
    exec "$@" -platform xcb' bash "$@"
