#!/usr/bin/env bash
# Sets up, builds (release) and starts the program. The build folder's bin/ is a
# complete installation: loventar, loventar-db, loventar.ini and data/loventar.mdb.
# Without a display it runs the program on a private VNC display on 127.0.0.1
# (scripts/private-display.sh), prints how to connect, and stops it when the program ends.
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

# No display: a private, password- and cookie-protected VNC display on loopback only.
exec bash "$root/scripts/private-display.sh" "$bin/loventar"
