#!/bin/sh
# under_window_manager.sh COMMAND...: runs COMMAND on a virtual X display of
# its own (Xvfb through xvfb-run) with the openbox window manager, so that
# windows get real frames and the window manager's placement. Exits 77
# (skipped) when xvfb-run or openbox is missing.
set -eu
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not found: skipped"; exit 77; }
command -v openbox >/dev/null 2>&1 || { echo "openbox not found: skipped"; exit 77; }

if [ "${TOLLVIK_UNDER_WM:-}" != 1 ]; then
    TOLLVIK_UNDER_WM=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

# Inside xvfb-run: start the window manager and wait until it manages the screen.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "openbox did not start"; exit 1; }
    sleep 0.05
done
sleep 1  # openbox sets the check property before it manages new windows
QT_QPA_PLATFORM=xcb "$@"
