#!/usr/bin/env bash
# Starts evilwm on $DISPLAY in the background and returns once it manages the screen. Windows
# opened earlier miss the window manager's atoms, and JUCE then sends X requests naming atom 0,
# which end the program. Prints the manager's process id.
set -uo pipefail
evilwm -fn fixed >/dev/null 2>&1 &
wm=$!
for _ in $(seq 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; then
    echo "$wm"
    exit 0
  fi
  kill -0 "$wm" 2>/dev/null || break
  sleep 0.05
done
kill "$wm" 2>/dev/null
echo "start-window-manager: evilwm did not come up on $DISPLAY" >&2
exit 1
