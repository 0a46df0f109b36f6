#!/usr/bin/env bash
# Runs a command inside a throw-away PostgreSQL cluster and removes the cluster
# afterwards, whatever the command's outcome: scripts/with-server.sh COMMAND [ARGS...]
# The command finds the cluster through PGHOST, PGPORT, PGUSER (a superuser) and
# PGPASSWORD; LOVENTAR_TEST_SERVER=1 tells the tests that a server is there, so a
# server-side test that cannot reach it fails instead of skipping.
#
# The cluster also speaks TLS with a certificate from a certificate authority made
# for this run alone: LOVENTAR_TEST_CA is that authority's certificate and
# LOVENTAR_TEST_TLS_HOST the name the server's certificate is made out to (this
# machine's name, when it leads to this machine), so the tests can take the path a
# workstation takes to a server elsewhere: a verified link under a name.
set -euo pipefail
if ! command -v pg_virtualenv >/dev/null; then
    echo "with-server: pg_virtualenv is missing (package postgresql-common; run scripts/setup.sh)" >&2
    exit 1
fi
export LOVENTAR_TEST_SERVER=1

tls=$(mktemp -d -t loventar-tls.XXXXXX)
trap 'rm -rf "$tls"' EXIT
name=$(hostname)
options=()
if command -v openssl >/dev/null && getent hosts "$name" | grep -qE '^(127\.|::1)'; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=loventar test CA" \
        -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$tls/server.key" \
        -out "$tls/server.csr" 2>/dev/null
    printf 'subjectAltName=DNS:%s\n' "$name" >"$tls/san.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
        -days 2 -extfile "$tls/san.ext" -out "$tls/server.pem" 2>/dev/null
    chmod 755 "$tls"
    chmod 600 "$tls/server.key"
    [ "$(id -u)" -eq 0 ] && chown postgres "$tls/server.key" "$tls/server.pem"
    # pg_createcluster takes "ssl" for its own snakeoil switch, not as a setting:
    # the settings come in through an included folder instead.
    mkdir "$tls/conf.d"
    printf "ssl = on\nssl_cert_file = '%s'\nssl_key_file = '%s'\n" "$tls/server.pem" "$tls/server.key" \
        >"$tls/conf.d/tls.conf"
    chmod 755 "$tls/conf.d"
    chmod 644 "$tls/conf.d/tls.conf"
    options=(-o "include_dir=$tls/conf.d")
    export LOVENTAR_TEST_CA="$tls/ca.pem" LOVENTAR_TEST_TLS_HOST="$name"
fi

# -t: the cluster's files in a private temporary folder, also as root, so that
# several runs on one machine never share or refuse each other's cluster. A few
# more connections than the default 100 for the tests that start many processes.
pg_virtualenv -t -o max_connections=200 "${options[@]}" "$@"
