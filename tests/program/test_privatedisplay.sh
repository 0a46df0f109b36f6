#!/usr/bin/env bash
# The run command's private display (scripts/private-display.sh), run as the run command
# runs it but with a probe in place of the program: the probe looks at the display it
# was given, starts the real program there and looks for its login dialog.
#
#   test_privatedisplay.sh SCRIPT LOVENTAR LOVENTAR_DB SETTINGS
#
# Every wait here is for a condition, bounded; the bounds are far above what the
# steps take on a loaded machine.
set -euo pipefail
script=$1
loventar=$2
tool=$3
settings=$4
export LC_ALL=C.UTF-8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL [$case_name]: $*" >&2
    failed=1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# A folder that the program takes for its installation: a copy of the executable with
# the shipped settings and an empty journal beside it.
install="$work/install"
mkdir -p "$install"
cp "$loventar" "$install/loventar"
cp "$settings" "$install/loventar.ini"
"$tool" create "$install" >/dev/null

# The probe: records what it found as key=value lines in $FACTS, then does $PROBE_DOES.
cat >"$work/probe.sh" <<'EOF'
#!/usr/bin/env bash
set -o pipefail
fact() { echo "$1=$2" >>"$FACTS"; }
fact display "$DISPLAY"
[ -z "$XAUTHORITY" ] || fact private "$(dirname "$XAUTHORITY")"
# The script's other children: the X server and the window manager.
for pid in $(cat "/proc/$PPID/task/$PPID/children"); do
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
    Xvnc) fact xvnc_pid "$pid" ;;
    openbox) fact wm_pid "$pid" ;;
    esac
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && fact wm_ready yes
if [ -n "$XAUTHORITY" ]; then
    fact cookie_mode "$(stat -c %a "$XAUTHORITY")"
    fact private_mode "$(stat -c %a "$(dirname "$XAUTHORITY")")"
fi
[ -z "$XDG_RUNTIME_DIR" ] || fact runtime_mode "$(stat -c '%a %u' "$XDG_RUNTIME_DIR")"
XAUTHORITY=/dev/null xprop -root >/dev/null 2>&1 && fact without_cookie let_in
XAUTHORITY=/dev/null xprop -root >/dev/null 2>&1 || fact without_cookie refused
if [ "$(id -u)" -eq 0 ]; then
    # Another local account, which cannot read the cookie.
    if setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ XAUTHORITY="$XAUTHORITY" \
        xprop -root >/dev/null 2>&1; then
        fact other_account let_in
    else
        fact other_account refused
    fi
fi
fact started yes
case "$PROBE_DOES" in
program)
    "$INSTALL/loventar" 2>"$FACTS.stderr" &
    app=$!
    fact app_pid "$app"
    title='Ввод логина и пароля'
    shown() {
        local id
        id=$(xwininfo -name "$title" 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\) .*/\1/p')
        [ -n "$id" ] || return 1
        # Viewable and managed: inside a frame of the window manager.
        xwininfo -id "$id" | grep -q 'Map State: IsViewable' &&
            xprop -root _NET_CLIENT_LIST | grep -q "$id"
    }
    deadline=$((SECONDS + 120))
    until shown; do
        kill -0 "$app" 2>/dev/null || break
        [ "$SECONDS" -lt "$deadline" ] || break
        sleep 0.1
    done
    shown && fact dialog shown
    kill "$app" 2>/dev/null
    wait "$app"
    exit 0
    ;;
wait)
    fact app_pid $$
    exec sleep 600
    ;;
esac
EOF
chmod +x "$work/probe.sh"

# A window manager that cannot start: records what it was given and stops.
mkdir -p "$work/broken-wm"
cat >"$work/broken-wm/openbox" <<'EOF'
#!/usr/bin/env bash
echo "display=$DISPLAY" >>"$FACTS"
[ -z "$XAUTHORITY" ] || echo "private=$(dirname "$XAUTHORITY")" >>"$FACTS"
echo "xvnc_pid=$(tr -d ' ' <"/tmp/.X${DISPLAY#:}-lock")" >>"$FACTS"
echo "openbox stand-in: cannot take the screen" >&2
exit 1
EOF
chmod +x "$work/broken-wm/openbox"

fact() { sed -n "s/^$1=//p" "$facts" 2>/dev/null | head -n 1; }
gone() { ! kill -0 "$1" 2>/dev/null; }

# After every run: nothing of the private display is left.
expect_all_gone() {
    local private display pid
    private=$(fact private)
    display=$(fact display)
    [ -n "$display" ] || { fail "the display was never handed on"; return; }
    [ -z "$private" ] || [ ! -e "$private" ] || fail "the private folder $private is still there"
    [ ! -e "/tmp/.X11-unix/X${display#:}" ] || fail "the server's socket for $display is still there"
    for pid in $(fact xvnc_pid) $(fact wm_pid) $(fact app_pid); do
        gone "$pid" || fail "process $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) still runs"
    done
    [ -n "$(fact xvnc_pid)" ] || fail "the X server was not seen"
}

run_case() {
    case_name=$1
    facts="$work/$case_name.facts"
    : >"$facts"
    out="$work/$case_name.out"
    err="$work/$case_name.err"
    status=0
    FACTS="$facts" INSTALL="$install" PROBE_DOES=$2 PATH="$3" \
        env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u XDG_RUNTIME_DIR \
        bash "$script" "$work/probe.sh" >"$out" 2>"$err" || status=$?
}

# A run to the end: the program is shown under the window manager on a display that
# only the cookie's holder reaches, and everything goes when the program ends.
run_case run program "$PATH"
[ "$status" -eq 0 ] || fail "exit status $status: $(cat "$err")"
grep -Eq '^  one-time password: [A-Za-z0-9]{8}$' "$out" || fail "no 8-character password in: $(cat "$out")"
[ "$(fact started)" = yes ] || fail "the program did not start"
[ "$(fact wm_ready)" = yes ] || fail "the program started before the window manager had announced itself"
[ "$(fact without_cookie)" = refused ] || fail "a client without the cookie was let in"
[ "$(id -u)" -ne 0 ] || [ "$(fact other_account)" = refused ] || fail "another account was let in"
[ "$(fact cookie_mode)" = 600 ] || fail "the cookie file has mode $(fact cookie_mode)"
[ "$(fact private_mode)" = 700 ] || fail "the private folder has mode $(fact private_mode)"
[ "$(fact runtime_mode)" = "700 $(id -u)" ] || fail "the runtime folder is $(fact runtime_mode)"
[ "$(fact dialog)" = shown ] || fail "the login dialog was not shown under the window manager"
! grep -q XDG_RUNTIME_DIR "$facts.stderr" 2>/dev/null || fail "the program warned: $(cat "$facts.stderr")"
expect_all_gone

# The window manager never comes: a clear error with its log, the program never
# starts, and nothing is left.
run_case no_window_manager program "$work/broken-wm:$PATH"
[ "$status" -ne 0 ] || fail "exit status 0 without a window manager"
grep -q 'window manager' "$err" && grep -q 'cannot take the screen' "$err" ||
    fail "the error does not name the window manager and show its log: $(cat "$err")"
[ -z "$(fact started)" ] || fail "the program started without a window manager"
expect_all_gone

# Stopped from outside while the program runs: the program stops with everything else.
case_name=stopped
facts="$work/$case_name.facts"
: >"$facts"
FACTS="$facts" INSTALL="$install" PROBE_DOES=wait \
    env -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY -u XDG_RUNTIME_DIR \
    bash "$script" "$work/probe.sh" >"$work/$case_name.out" 2>&1 &
runner=$!
wait_for 120 grep -q '^app_pid=' "$facts" || fail "the program did not start"
kill -TERM "$runner" 2>/dev/null || true
# A child that has ended stays a zombie until it is waited for.
ended() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
if ! wait_for 120 ended "$runner"; then
    fail "still running two minutes after a stop"
    # Ends the program so that the run can end.
    kill "$(fact app_pid)" 2>/dev/null || true
fi
status=0
wait "$runner" || status=$?
[ "$status" -eq 143 ] || fail "exit status $status after a stop"
expect_all_gone

exit "$failed"
