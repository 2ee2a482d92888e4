# A private X display and a fresh wine prefix with a server of its own, for
# running Windows programs here; sourced by the scripts that do.
#   wine_prefix_start <prefix> [<display>]   <prefix> is made anew (nothing of
#                                            an earlier run carries over);
#                                            <display>: "xvfb" for a private Xvfb
#   wine_prefix_stop                        (also run at exit)
# Sets WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and, with "xvfb", DISPLAY;
# defines $wine and $wineserver.
# shellcheck shell=bash

# Debian installs wine's 64-bit loader outside PATH.
wine="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
wine_prefix_xvfb_pid=""

wine_prefix_stop() {
    "$wineserver" -k 2>/dev/null || true
    if [ -n "$wine_prefix_xvfb_pid" ]; then
        kill "$wine_prefix_xvfb_pid" 2>/dev/null || true
        wait "$wine_prefix_xvfb_pid" 2>/dev/null || true
        wine_prefix_xvfb_pid=""
    fi
}

wine_prefix_start() {
    local prefix=$1 display=${2:-}
    export WINEPREFIX="$prefix" WINEDEBUG=-all
    # Keeps wine from offering to install its .NET and HTML engines.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    trap wine_prefix_stop EXIT
    if [ "$display" = xvfb ]; then
        # Xvfb takes a free display number and writes it to the file.
        local display_file
        display_file="$(mktemp)"
        Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$display_file" >/dev/null 2>&1 &
        wine_prefix_xvfb_pid=$!
        local _
        for _ in $(seq 100); do
            [ -s "$display_file" ] && break
            sleep 0.1
        done
        if [ ! -s "$display_file" ]; then
            rm -f "$display_file"
            echo "Xvfb did not start" >&2
            return 1
        fi
        DISPLAY=":$(head -n 1 "$display_file")"
        export DISPLAY
        rm -f "$display_file"
    fi
    # One server for the whole run, started with none of our streams: a
    # server that a program under test started would hold that program's
    # output open (and ctest would wait for it until its timeout). A server
    # once started without a display fails later, so a stale one goes first.
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    "$wineserver" -p </dev/null >/dev/null 2>&1
    # The prefix is set up (10 to 15 s the first time) before programs share it.
    "$wine" wineboot -i </dev/null >/dev/null 2>&1
}
