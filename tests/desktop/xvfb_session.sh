#!/bin/sh
# Runs a command inside a private X server (1920x1080) with a window manager,
# which windows need for maximising, keep-above and the like.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" sh -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  i=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    i=$((i + 1))
    if [ "$i" -gt 200 ]; then echo "no window manager came up" >&2; exit 1; fi
    sleep 0.05
  done
  "$@"
  status=$?
  kill "$wm" 2>/dev/null
  exit "$status"
' xvfb_session "$@"
