#!/usr/bin/env bash
# Sets up, builds (release) and starts the program. The build folder's bin/ is a
# complete installation: loventar, loventar-db, loventar.ini and data/loventar.mdb.
# Without a display it starts a private VNC display on 127.0.0.1 with a one-time
# password, prints how to connect, and stops it when the program ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
dir=$(bash "$root/scripts/build.sh" Release -DBUILD_TESTING=OFF -DLOVENTAR_BUILD_BENCH=OFF)
bin="$dir/bin"

# The settings hold the database key and the file holds the journal: both are made
# readable by this account alone. Files that are there already keep their modes.
if [ ! -f "$bin/loventar.ini" ]; then
    (umask 077 && cp "$root/loventar.ini" "$bin/loventar.ini")
fi
if [ ! -f "$bin/data/loventar.mdb" ]; then
    (umask 077 && "$bin/loventar-db" create "$bin") || echo "run: could not supply the database file" >&2
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$bin/loventar"
fi

# No display: a private X server that is also a VNC server, on loopback only.
vncdir=$(mktemp -d)
xvnc_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvnc_pid" ] && kill "$xvnc_pid" 2>/dev/null && wait "$xvnc_pid" 2>/dev/null
    rm -rf "$vncdir"
}
trap cleanup EXIT INT TERM

display=""
for n in $(seq 10 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "run: no free X display number" >&2; exit 1; }
port=$((5900 + display))
# Eight characters (all a VNC password holds) from letters and digits, however many
# random bytes that takes.
password=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null | head -c 8 || true)
[ ${#password} -eq 8 ] || { echo "run: could not make a one-time password" >&2; exit 1; }
printf '%s\n' "$password" | vncpasswd -f >"$vncdir/passwd"
chmod 600 "$vncdir/passwd"

Xvnc ":$display" -geometry 1280x800 -depth 24 -rfbport "$port" -localhost -interface 127.0.0.1 \
    -SecurityTypes VncAuth -PasswordFile "$vncdir/passwd" -nolisten tcp >"$vncdir/xvnc.log" 2>&1 &
xvnc_pid=$!
for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
if ! kill -0 "$xvnc_pid" 2>/dev/null; then
    echo "run: the private display did not start:" >&2
    cat "$vncdir/xvnc.log" >&2
    exit 1
fi
DISPLAY=":$display" openbox >"$vncdir/wm.log" 2>&1 &
wm_pid=$!
echo "No display here: the program runs on a private VNC display."
echo "  connect a VNC viewer to 127.0.0.1:$port (display :$display)"
echo "  one-time password: $password"
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$bin/loventar"
