#!/usr/bin/env bash
# Runs a command inside a throw-away PostgreSQL cluster and removes the cluster
# afterwards, whatever the command's outcome: scripts/with-server.sh COMMAND [ARGS...]
# The command finds the cluster through PGHOST, PGPORT, PGUSER (a superuser) and
# PGPASSWORD; LOVENTAR_TEST_SERVER=1 tells the tests that a server is there, so a
# server-side test that cannot reach it fails instead of skipping.
set -euo pipefail
if ! command -v pg_virtualenv >/dev/null; then
    echo "with-server: pg_virtualenv is missing (package postgresql-common; run scripts/setup.sh)" >&2
    exit 1
fi
export LOVENTAR_TEST_SERVER=1
# -t: the cluster's files in a private temporary folder, also as root, so that
# several runs on one machine never share or refuse each other's cluster.
# fsync off is the tool's own default for throw-away clusters; a few more
# connections than the default 100 for the tests that start many processes.
exec pg_virtualenv -t -o max_connections=200 "$@"
