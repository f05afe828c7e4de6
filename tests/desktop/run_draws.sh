#!/usr/bin/env bash
# The README's first command, tried from outside as a person would: starts
# ./scripts/run on the X display in DISPLAY, waits for its window, presses Space
# in it and waits for the local service to hand out a fortune; then ends it.
#
#   run_draws.sh SOURCE_DIR LOG
#
# Needs xdotool. The waits bound hangs only: a first run installs and builds
# before its window opens.
set -euo pipefail

cd "$1"
log=$2
: >"$log"
./scripts/run >"$log" 2>&1 &
run=$!
trap 'kill "$run" 2>/dev/null || true; wait "$run" 2>/dev/null || true' EXIT

# Until the window shows, or ./scripts/run ends without one (a failed install
# or build), bounded only against a hang.
window=""
deadline=$((SECONDS + 1800))
while [ -z "$window" ] && kill -0 "$run" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
    window=$(xdotool search --onlyvisible --class sorafuda 2>/dev/null | head -n 1) || true
    [ -n "$window" ] || sleep 1
done
if [ -z "$window" ]; then
    tail -n 30 "$log"
    echo "run_draws.sh: no window of ./scripts/run appeared" >&2
    exit 1
fi
xdotool windowfocus --sync "$window" key space
if ! timeout 60 grep -q -m 1 'GET /api/v2/omikuji 200' <(tail -n +1 -f "$log"); then
    tail -n 30 "$log"
    echo "run_draws.sh: the window drew no fortune" >&2
    exit 1
fi
grep -E '/api/' "$log"
echo "run_draws.sh: ./scripts/run drew a fortune"
