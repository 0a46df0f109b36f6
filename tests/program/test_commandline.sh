#!/usr/bin/env bash
# The executables' own command lines, run as a packager or an administrator at a
# terminal runs them: no display, no platform chosen for Qt.
#
#   test_commandline.sh LOVENTAR LOVENTAR_DB VERSION
set -uo pipefail
loventar=$1
tool=$2
version=$3
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Each case: the expected exit code, where the text goes (out|err), a fixed string
# that text holds, then the command. The other stream must be empty.
check() {
    local code=$1 stream=$2 expected=$3
    shift 3
    "$@" >"$work/out" 2>"$work/err" </dev/null
    local got=$?
    local other=err
    [ "$stream" = out ] || other=out
    if [ "$got" != "$code" ]; then
        echo "FAIL [$*]: exit $got, expected $code; stderr: $(head -c 400 "$work/err")" >&2
        failed=1
    elif ! grep -qF -- "$expected" "$work/$stream"; then
        echo "FAIL [$*]: std$stream lacks '$expected': $(head -c 400 "$work/$stream")" >&2
        failed=1
    elif [ -s "$work/$other" ]; then
        echo "FAIL [$*]: std$other is not empty: $(head -c 400 "$work/$other")" >&2
        failed=1
    fi
}

check 0 out "Usage: loventar [--help] [--version]" "$loventar" --help
check 0 out "Usage: loventar [--help] [--version]" "$loventar" -h
check 0 out "loventar $version" "$loventar" --version
# Qt's options are Qt's; the help still answers without starting anything.
check 0 out "Usage: loventar" "$loventar" -platform xcb --help
check 2 err "loventar: unknown option '--frobnicate'" "$loventar" --frobnicate
check 2 err "Usage: loventar" "$loventar" -x
check 2 err "loventar: unexpected argument 'journal.mdb'" "$loventar" journal.mdb
check 2 err "loventar: a value is missing after '-platform'" "$loventar" -platform
check 2 err "loventar: unknown option '--style=fusion'" "$loventar" --style=fusion --version
check 0 out "loventar-db $version" "$tool" --version
check 0 out "--version" "$tool" --help
check 2 err "loventar-db: unknown command '--frobnicate'" "$tool" --frobnicate

exit $failed
