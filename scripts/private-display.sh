#!/usr/bin/env bash
# Runs a program on a private display: scripts/private-display.sh PROGRAM [ARGS...]
#
# The display is an X server that is also a VNC server on 127.0.0.1 only, with a
# one-time VNC password and a fresh X authorization cookie, so neither a VNC viewer
# without the password nor a local account without the cookie gets in. A window
# manager runs there so windows have title bars and close boxes. The program starts
# once the window manager is up, and everything (server, window manager, the
# private folder with the cookie and the password) goes away when the program ends
# or this script is stopped. Exits with the program's status.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }

# How long the server and the window manager may take to come up on a busy machine.
wait_seconds=20

# Owner-only: the cookie, the VNC password and the program's runtime folder live here.
private=$(mktemp -d "${TMPDIR:-/tmp}/loventar-display.XXXXXX")
chmod 700 "$private"
xvnc_pid=""
wm_pid=""
app_pid=""
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$app_pid"
    stop "$wm_pid"
    stop "$xvnc_pid"
    rm -rf "$private"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail() {
    echo "run: $1" >&2
    if [ $# -ge 2 ] && [ -s "$2" ]; then
        sed 's/^/    /' "$2" >&2
    fi
    exit 1
}

# Eight characters (all a VNC password holds) from letters and digits, however many
# random bytes that takes.
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null | head -c 8 || true)
[ ${#password} -eq 8 ] || fail "could not make a one-time password"
(umask 077 && printf '%s\n' "$password" | vncpasswd -f >"$private/passwd")

runtime="$private/runtime"
mkdir -m 700 "$runtime"
auth="$private/Xauthority"

# True once the server on display $1 answers a client that holds our cookie: a server
# of someone else's on that number does not.
answers() {
    XAUTHORITY="$auth" xprop -display ":$1" -root >/dev/null 2>&1
}

# The first free display number from 10 on. Another run may take the same number at
# the same moment; the server that loses the race stops at once, and the next free
# number is tried.
display=""
attempts=0
for n in $(seq 10 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    attempts=$((attempts + 1))
    [ "$attempts" -le 5 ] || break
    # The cookie goes to xauth on its standard input, never on a command line that
    # other accounts can list.
    (umask 077 && : >"$auth" && printf 'add :%s . %s\n' "$n" "$(mcookie)" | xauth -q -f "$auth" source -)
    Xvnc ":$n" -auth "$auth" -geometry 1280x800 -depth 24 -rfbport $((5900 + n)) \
        -localhost -interface 127.0.0.1 -nolisten tcp \
        -SecurityTypes VncAuth -PasswordFile "$private/passwd" >"$private/xvnc.log" 2>&1 &
    xvnc_pid=$!
    deadline=$((SECONDS + wait_seconds))
    until answers "$n"; do
        if ! kill -0 "$xvnc_pid" 2>/dev/null; then
            wait "$xvnc_pid" 2>/dev/null || true
            xvnc_pid=""
            break
        fi
        [ "$SECONDS" -lt "$deadline" ] ||
            fail "the private display :$n did not answer within $wait_seconds s; Xvnc's log:" "$private/xvnc.log"
        sleep 0.1
    done
    if [ -n "$xvnc_pid" ]; then display=$n; break; fi
done
[ -n "$display" ] || fail "the private display did not start; Xvnc's log:" "$private/xvnc.log"
port=$((5900 + display))

export DISPLAY=":$display" XAUTHORITY="$auth" XDG_RUNTIME_DIR="$runtime"

# A window mapped before the window manager has taken the screen can stay unmapped:
# the program starts once the manager has announced itself on the root window.
openbox >"$private/wm.log" 2>&1 &
wm_pid=$!
deadline=$((SECONDS + wait_seconds))
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$wm_pid" 2>/dev/null; then
        fail "the window manager (openbox) stopped before it was ready; its log:" "$private/wm.log"
    fi
    [ "$SECONDS" -lt "$deadline" ] ||
        fail "the window manager (openbox) was not ready within $wait_seconds s; its log:" "$private/wm.log"
    sleep 0.1
done

echo "No display here: the program runs on a private VNC display."
echo "  connect a VNC viewer to 127.0.0.1:$port (display :$display)"
echo "  one-time password: $password"

# In the background so that a stop of this script stops the program too.
QT_QPA_PLATFORM=xcb "$@" &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
exit "$status"
