#!/usr/bin/env bash
# What the package installs beside the executables, read as Debian's tools read it:
# the manual pages render without a warning and name every command and option the
# tool has, the bash completion completes them, the AppStream metadata validates.
#
#   test_documents.sh LOVENTAR_DB MAN_DIR METAINFO COMPLETION
set -uo pipefail
tool=$1
man_dir=$2
metainfo=$3
completion=$4
export LC_ALL=C.UTF-8 MANWIDTH=80
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

for page in loventar.1 loventar-db.1; do
    warnings=$(man --warnings -l "$man_dir/$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page renders with warnings: $warnings"
done

# Every command of the tool, as its own help lists them, with every option of each.
commands=$("$tool" --help | sed -n 's/^  \([a-z][a-z-]*\)\( .*\)\?$/\1/p')
[ -n "$commands" ] || fail "no commands in 'loventar-db --help'"
# Wide enough that no heading wraps.
page=$(MANWIDTH=250 man -l "$man_dir/loventar-db.1" 2>/dev/null)
for command in $commands; do
    synopsis=$("$tool" "$command" --help | sed -n '1s/^Usage: loventar-db //p')
    grep -qF -- "$synopsis" <<<"$page" || fail "loventar-db(1) lacks '$synopsis'"
    for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$synopsis"); do
        reply=$(bash -c '
            source /usr/share/bash-completion/bash_completion
            source "$1"
            COMP_WORDS=(loventar-db "$2" "$3"); COMP_CWORD=2; COMP_LINE="loventar-db $2 $3"
            COMP_POINT=${#COMP_LINE}
            _loventar_db; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$command" "${option:0:4}")
        grep -qx -- "$option" <<<"$reply" || fail "completion of '$command ${option:0:4}' lacks $option"
    done
done
for option in --help --version; do
    "$tool" --help | grep -qF -- "$option" || continue
    grep -qF -- "$option" <<<"$page" || fail "loventar-db(1) lacks $option"
done

# A table of completions: the words typed, and one word the completion must offer.
complete_case() {
    local expected=$1
    shift
    local reply
    reply=$(bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"; shift
        COMP_WORDS=(loventar-db "$@"); COMP_CWORD=$#; COMP_LINE="loventar-db $*"
        COMP_POINT=${#COMP_LINE}
        _loventar_db; printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@")
    grep -qx -- "$expected" <<<"$reply" || fail "completing '$*' does not offer $expected: $reply"
}
for command in $commands; do
    complete_case "$command" "${command:0:3}"
done
complete_case --version --v
complete_case pdf export --format p
complete_case root create --group roo

validation=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli: $validation"
exit $failed
