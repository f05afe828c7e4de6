#!/bin/sh
# Runs COMMAND... as a native Wayland client of a weston without a screen, in a
# private runtime directory, and stops weston afterwards.
#
#   under_weston.sh COMMAND...
set -eu

runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=sorafuda-test
log=$runtime/weston.log
weston_pid=
cleanup() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null || true
        wait "$weston_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --socket="$socket" \
    --idle-time=0 --no-config --log="$log" &
weston_pid=$!

# weston makes its socket once it accepts clients.
tries=0
until [ -S "$runtime/$socket" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$weston_pid" 2>/dev/null; then
        echo "under_weston.sh: weston did not start" >&2
        cat "$log" >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.05
done

status=0
XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$@" || status=$?
exit "$status"
