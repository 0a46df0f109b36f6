#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Quick and silent when they are all there already. Run as root.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake make pkg-config
    # the sources follow clang-format 14's layout; the test command checks it
    clang-format
    # GUI: Qt 6 Widgets with its tools (moc, uic, rcc) and platform plugins
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    # encrypted database and its command-line client (for administrators)
    libsqlcipher-dev sqlcipher
    # password hashing
    libsodium-dev
    # the journal on a database server: the client library, and the server with
    # pg_virtualenv, in whose throw-away clusters the tests run
    libpq-dev postgresql postgresql-common
    # called by name: the test cluster's TLS authority, the hardening test's reader
    openssl binutils
    # a font with Cyrillic glyphs
    fonts-dejavu-core
    # time zone rules (the date tests also run under a zone with a midnight jump)
    tzdata
    # the tests read the companion tool's PDF reports back as text
    poppler-utils
    # a private, password-protected display for machines without one, with a small
    # window manager so windows there have title bars and close boxes; its cookie is
    # made with xauth, and xprop tells when the server and the manager are ready
    tigervnc-standalone-server tigervnc-tools openbox xauth x11-utils
    # the accessibility test: a display of its own, a session bus, the accessibility
    # bus and its launcher, and the Python client a screen reader uses
    xvfb dbus dbus-daemon at-spi2-core python3-pyatspi gir1.2-atspi-2.0
    # the package and its checks: CPack's dependencies come from dpkg-shlibdeps; the
    # manual pages, completion and metadata are read with man, bash-completion and
    # appstreamcli
    dpkg-dev lintian man-db bash-completion appstream
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
