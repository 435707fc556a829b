#!/usr/bin/env bash
# The Standalone on a machine without a sound card still runs local mode: it says so, prints its
# port, takes a posted picture, stores it and shows it in the page:
#   standalone-without-audio-receives-picture.sh STANDALONE ARTIFACTS_DIR
# Runs on the X display of tests/support/with-display.sh, which ends every process started here.
# Exits 77 (skipped) when an audio device did open: the case needs a machine without one.
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 STANDALONE ARTIFACTS_DIR" >&2; exit 2; }
app=$1 artifacts=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -n "${DISPLAY:-}" ] || { echo "standalone-without-audio: no X display" >&2; exit 2; }
source "$here/editor-window.sh"

source "$here/standalone-home.sh"
mkdir -p "$artifacts"
stem="$artifacts/standalone-without-audio"
log="$stem.log"
fail() { echo "standalone-without-audio: $*" >&2; import -window root "$stem-failed.png" 2>/dev/null; exit 1; }

"$app" >"$log" 2>&1 &
pid=$!

port_line() { grep -m1 -o 'receives pictures on port [0-9]*' "$log"; }
wait_for 60 port_line >/dev/null || {
  grep -q 'no audio device is open' "$log" || { echo "standalone-without-audio: an audio device opened; skipped"; exit 77; }
  fail "no port within 60 s; log:
$(cat "$log")"
}
grep -q 'no audio device is open' "$log" || { echo "standalone-without-audio: an audio device opened; skipped"; exit 77; }
port="$(port_line | grep -o '[0-9]*$')"

# The window's title tells the user why audio is silent.
wait_for 30 bash -c "xwininfo -root -tree | grep -q 'no audio device: pictures only'" \
  || fail "the window's title does not say that no audio device is open"

wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"

# A magenta picture: a colour that the page itself never draws.
picture="$HOME/posted.jpeg"
convert -size 240x180 xc:'#ff00ff' -quality 95 "jpeg:$picture" || fail "could not make the picture"
printf '{"id":"without-audio-1","picture":{"dataUrl":"data:image/jpeg;base64,%s"}}' "$(base64 -w0 "$picture")" >"$HOME/body.json"
answer="$(curl -sS --max-time 30 -H 'Content-Type: application/json' --data-binary @"$HOME/body.json" \
  "http://127.0.0.1:$port/picture")" || fail "the post to port $port failed"
[ "$answer" = "OK" ] || fail "the endpoint answered \"$answer\" instead of \"OK\""

# Local saving is on by default: the received bytes are kept unchanged in the instance's folder.
stored="$(find "$HOME" -path "$HOME/posted.jpeg" -prune -o -type f -name '*without-audio-1*' -print -quit)"
[ -n "$stored" ] || fail "no picture file was stored under $HOME"
cmp -s "$stored" "$picture" || fail "the stored file $stored differs from the posted picture"

# The page lists the picture: magenta appears in the web view.
magenta_shown() {
  locate || return 1
  local share
  share="$(import -window root png:- 2>/dev/null | convert png:- -crop "${w}x${h}+${x}+${y}" +repage \
    -fuzz 8% -fill black +opaque '#ff00ff' -format '%[fx:mean]' info: 2>/dev/null)" || return 1
  awk -v s="$share" 'BEGIN { exit !(s > 0.001) }'
}
wait_for 30 magenta_shown || fail "the posted picture did not appear in the page within 30 s"
import -window root "$stem.png"

kill -0 "$pid" 2>/dev/null || fail "the Standalone ended early"
echo "standalone-without-audio: passed (port $port, picture stored as $(basename "$stored")); screenshot $stem.png"
