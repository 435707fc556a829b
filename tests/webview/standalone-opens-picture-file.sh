#!/usr/bin/env bash
# "Open in browser" on a picture whose file name holds "#" and "%" hands the desktop's opener
# that very file (a URI would cut the name at "#" and break at "%"). The opener is a stub on
# PATH that records its argument:
#   standalone-opens-picture-file.sh STANDALONE ARTIFACTS_DIR
# Runs on the X display of tests/support/with-display.sh, which ends every process started here.
set -uo pipefail

name=standalone-opens-picture-file
before_start() {
  mkdir -p "$HOME/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened.txt"\n' "$HOME" >"$HOME/bin/xdg-open"
  chmod 700 "$HOME/bin/xdg-open"
  export PATH="$HOME/bin:$PATH"
}
source "$(dirname "${BASH_SOURCE[0]}")/started-standalone.sh"

wait_for 60 port_in_log "$log" >/dev/null || fail "no port within 60 s"
port="$(port_in_log "$log")"
wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"

# The picture's id is part of its file name.
id='Take #2 at 100% done'
picture="$HOME/posted.jpeg"
make_picture "$picture" || fail "could not make the picture"
answer="$(post_picture "$port" "$id" "$picture")" || fail "the post to port $port failed"
[ "$answer" = "OK" ] || fail "the endpoint answered \"$answer\" instead of \"OK\""
stored="$(find "$HOME" -type f -name "*$id*" -print -quit)"
[ -n "$stored" ] || fail "no picture file named after \"$id\" was stored"
wait_for 30 picture_shown || fail "the posted picture did not appear in the page within 30 s"

# "Open in browser" is the middle one of the three icons beside the picture's date, 100 px from
# the web view's right edge and 100 px above its bottom edge (the editor opens at 1000 x 684).
opened() { [ -s "$HOME/opened.txt" ]; }
for _ in $(seq 5); do
  locate
  xdotool mousemove $((x + w - 49)) $((y + h - 100)) click 1
  wait_for 5 opened && break
done
opened || { import -window root "$stem-failed.png"; fail "the opener was not called after 5 clicks"; }
import -window root "$stem.png"

target="$(head -n1 "$HOME/opened.txt")"
[ "$(wc -l <"$HOME/opened.txt")" -eq 1 ] || fail "the opener was called $(wc -l <"$HOME/opened.txt") times"
[ -f "$target" ] || fail "the opener was given \"$target\", which is no file"
[ "$(stat -c %d:%i "$target")" = "$(stat -c %d:%i "$stored")" ] \
  || fail "the opener was given \"$target\", not the stored picture \"$stored\""
echo "$name: passed; the opener received \"$target\""
