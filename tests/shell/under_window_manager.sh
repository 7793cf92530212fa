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

# Inside xvfb-run. The window manager and the command get configuration,
# cache, data, state and runtime folders of their own, removed at the end, so
# that neither reads the user's settings nor leaves anything in the home
# folder (openbox writes its log under the cache folder).
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tollvik-wm-XXXXXX")
wm=
trap 'if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT
for folder in config cache data state runtime; do mkdir -m 700 "$scratch/$folder"; done
export XDG_CONFIG_HOME="$scratch/config" XDG_CACHE_HOME="$scratch/cache" XDG_DATA_HOME="$scratch/data" \
    XDG_STATE_HOME="$scratch/state" XDG_RUNTIME_DIR="$scratch/runtime"

# Start the window manager and wait until it manages the screen.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "openbox did not start"; exit 1; }
    sleep 0.05
done
sleep 1  # openbox sets the check property before it manages new windows
QT_QPA_PLATFORM=xcb "$@"
