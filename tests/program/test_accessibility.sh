#!/usr/bin/env bash
# The program as a screen reader meets it: its own X display, a session bus, the
# accessibility bus that at-spi2-core's launcher starts on it, and the walk through
# every window (accessibility_walk.py) over that bus.
#
#   test_accessibility.sh LOVENTAR LOVENTAR_DB SETTINGS WALK
set -euo pipefail
loventar=$1
tool=$2
settings=$3
walk=$4
export LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

work=$(mktemp -d)
server=
cleanup() {
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# An installation of the program's own: the shipped settings, an empty journal.
install="$work/install"
mkdir -p "$install"
cp "$loventar" "$install/loventar"
cp "$settings" "$install/loventar.ini"
"$tool" create "$install" >/dev/null

# A display of its own, away from the low numbers that desktops and other test runs
# take; the server writes its number once it is ready for clients, and a number
# already in use makes it end at once, so the next one is tried.
for attempt in $(seq 20); do
    number=$((100 + RANDOM % 800))
    : >"$work/display"
    exec 3>"$work/display"
    # -noreset: the server would otherwise reset, refusing clients for a moment, each
    # time its last client leaves.
    Xvfb ":$number" -displayfd 3 -nolisten tcp -noreset -screen 0 1024x768x24 >"$work/xvfb.log" 2>&1 &
    server=$!
    exec 3>&-
    deadline=$((SECONDS + 60))
    until [ -s "$work/display" ] || ! kill -0 "$server" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || { echo "FAIL: the X server did not start" >&2; exit 1; }
        sleep 0.1
    done
    # Another server that holds the number's abstract socket (a test run in another
    # file-system namespace) would take our clients: that number is not ours either.
    if [ -s "$work/display" ] && ! grep -q "already running" "$work/xvfb.log" &&
        xprop -display ":$number" -root >/dev/null 2>&1; then
        break
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=
done
[ -n "$server" ] || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

# The session bus starts the accessibility bus (org.a11y.Bus) when first asked.
# Debian's own interpreter, which has the pyatspi package.
dbus-run-session -- /usr/bin/python3 "$walk" "$install/loventar"
