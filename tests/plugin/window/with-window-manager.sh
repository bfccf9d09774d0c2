#!/bin/sh
# Runs a command on the current X display with a window manager (openbox),
# as a desktop has one. With WINDOW_TITLES set, the titles of the display's
# windows are appended to that file every half second while the command runs.
# Exit code: the command's, or 125 when no window manager came up.
command -v openbox >/dev/null 2>&1 || exit 125
openbox >/dev/null 2>&1 &
manager=$!
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        kill "$manager" 2>/dev/null
        exit 125
    fi
    sleep 0.1
done
watcher=
if [ -n "$WINDOW_TITLES" ]; then
    (while :; do xwininfo -root -tree 2>/dev/null | grep -o '"[^"]*"' >>"$WINDOW_TITLES"; sleep 0.5; done) &
    watcher=$!
fi
"$@"
status=$?
[ -n "$watcher" ] && kill "$watcher" 2>/dev/null
kill "$manager" 2>/dev/null
wait 2>/dev/null
exit $status
