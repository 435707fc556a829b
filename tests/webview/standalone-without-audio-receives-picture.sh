#!/usr/bin/env bash
# The Standalone on a machine without a sound card still runs local mode: it says so, prints its
# port, takes a posted picture, stores it and shows it in the page:
#   standalone-without-audio-receives-picture.sh STANDALONE ARTIFACTS_DIR
# Runs on the X display of tests/support/with-display.sh, which ends every process started here.
# Exits 77 (skipped) when an audio device did open: the case needs a machine without one.
set -uo pipefail

name=standalone-without-audio
source "$(dirname "${BASH_SOURCE[0]}")/started-standalone.sh"

wait_for 60 port_in_log "$log" >/dev/null || {
  grep -q 'no audio device is open' "$log" || { echo "standalone-without-audio: an audio device opened; skipped"; exit 77; }
  fail "no port within 60 s; log:
$(cat "$log")"
}
grep -q 'no audio device is open' "$log" || { echo "standalone-without-audio: an audio device opened; skipped"; exit 77; }
port="$(port_in_log "$log")"

# The window's title tells the user why audio is silent.
wait_for 30 bash -c "xwininfo -root -tree | grep -q 'no audio device: pictures only'" \
  || fail "the window's title does not say that no audio device is open"

wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"

picture="$HOME/posted.jpeg"
make_picture "$picture" || fail "could not make the picture"
answer="$(post_picture "$port" without-audio-1 "$picture")" || fail "the post to port $port failed"
[ "$answer" = "OK" ] || fail "the endpoint answered \"$answer\" instead of \"OK\""

# Local saving is on by default: the received bytes are kept unchanged in the instance's folder.
stored="$(find "$HOME" -path "$HOME/posted.jpeg" -prune -o -type f -name '*without-audio-1*' -print -quit)"
[ -n "$stored" ] || fail "no picture file was stored under $HOME"
cmp -s "$stored" "$picture" || fail "the stored file $stored differs from the posted picture"

# The page lists the picture.
wait_for 30 picture_shown || fail "the posted picture did not appear in the page within 30 s"
import -window root "$stem.png"

kill -0 "$pid" 2>/dev/null || fail "the Standalone ended early"
echo "standalone-without-audio: passed (port $port, picture stored as $(basename "$stored")); screenshot $stem.png"
