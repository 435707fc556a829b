#!/usr/bin/env bash
# Posts a picture to a plug-in instance's local endpoint, waits until the page in its editor shows
# it, then drags the page's resize handle and waits for the editor to take the new size:
#   drag-resize-handle.sh PID DX DY SCREENSHOT
# PID is the process that hosts the instance (its endpoint is the port from 9000 on that it
# listens on); the editor opens at 1000 x 684 and should end at (1000 + DX) x (684 + DY).
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 PID DX DY SCREENSHOT" >&2; exit 2; }
host_pid=$1 dx=$2 dy=$3 shot=$4
mkdir -p "$(dirname "$shot")"
stem="${shot%.png}"
fail() { echo "drag-resize-handle: $*" >&2; import -window root "$stem-failed.png" 2>/dev/null; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/page-window.sh"
work="$(mktemp -d /tmp/varnolt-drag-XXXXXX)"
trap 'rm -rf "$work"' EXIT

port=
endpoint_listening() {
  port="$(ss -ltnpH 2>/dev/null | awk -v pid="pid=$host_pid," 'index($0, pid) { n = split($4, a, ":"); p = a[n]; if (p >= 9000 && p <= 9998) print p }' | head -n 1)"
  [ -n "$port" ]
}
wait_for 60 endpoint_listening || fail "process $host_pid listens on no port from 9000 to 9998 within 60 s"

wait_for 45 locate || fail "no window of the editor's size $editor_size within 45 s"
wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"

# A wide picture with many colours, as the phone app posts it.
convert -size 1600x900 gradient:'#2050d0-#e07020' -swirl 120 -quality 90 jpg:"$work/picture.jpg" || fail "could not draw a picture"
printf '{"id":"drag-test-1","picture":{"dataUrl":"data:image/jpeg;base64,%s"}}' "$(base64 -w0 "$work/picture.jpg")" >"$work/body.json"
answer="$(curl -s --max-time 30 -X POST -H 'Content-Type: application/json' --data-binary @"$work/body.json" "http://127.0.0.1:$port/picture")"
[ "$answer" = "OK" ] || fail "the endpoint on port $port answered \"$answer\" to the picture"

# The picture fills the middle of the view; before it came that part was one flat colour.
picture_shown() { locate && (($(colours $((w / 2 - 100)) $((h / 2 - 60)) 200 120) > 200)); }
wait_for 30 picture_shown || fail "the page did not show the posted picture within 30 s"
import -window root "$stem-before.png"

# Press on the handle (the 16 px square in the corner), move in steps as a hand does, release.
locate
from_x=$((x + w - 5)) from_y=$((y + h - 5))
xdotool mousemove "$from_x" "$from_y"
sleep 0.3
xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((from_x + dx * step / 10)) $((from_y + dy * step / 10))
  sleep 0.05
done
sleep 0.3
xdotool mouseup 1

editor_size="$((w + dx))x$((h + dy))"
wait_for 20 locate || fail "the editor did not become $editor_size within 20 s of the drag"
import -window root "$shot"
echo "drag-resize-handle: the drag resized the editor to $editor_size with the picture shown"
