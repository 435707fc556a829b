#!/usr/bin/env bash
# When the web view's page process dies, the page would stay frozen on its last picture: the editor
# notices and loads the page again, which then shows a picture that arrived meanwhile. When the
# framework's web view helper itself dies, the editor makes a new web view, and the Standalone
# lives on:
#   standalone-page-recovers.sh STANDALONE ARTIFACTS_DIR
# Runs on the X display of tests/support/with-display.sh, which ends every process started here.
set -uo pipefail

name=standalone-page-recovers
source "$(dirname "${BASH_SOURCE[0]}")/started-standalone.sh"

wait_for 60 port_in_log "$log" >/dev/null || fail "no port within 60 s"
port="$(port_in_log "$log")"
wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"

# WebKit's page process: a child of the web view's helper, which is a child of the Standalone.
page_process() {
  local helper child
  for helper in $(pgrep -P "$pid"); do
    for child in $(pgrep -P "$helper"); do
      [ "$(ps -o comm= -p "$child")" = "WebKitWebProces" ] && { echo "$child"; return 0; }
    done
  done
  return 1
}
dead="$(page_process)" || fail "no page process under the Standalone"
kill -KILL "$dead"

picture="$HOME/posted.jpeg"
make_picture "$picture" || fail "could not make the picture"
answer="$(post_picture "$port" after-crash-1 "$picture")" || fail "the post to port $port failed"
[ "$answer" = "OK" ] || fail "the endpoint answered \"$answer\" instead of \"OK\""

wait_for 60 picture_shown || fail "the page did not come back with the new picture within 60 s of its process dying"
new_process() { local now; now="$(page_process)" && [ "$now" != "$dead" ]; }
new_process || fail "no new page process runs"
import -window root "$stem.png"

# The helper: the Standalone's child that runs WebKit's processes.
helper="$(ps -o ppid= -p "$(page_process)" | tr -d ' ')"
[ "$(ps -o ppid= -p "$helper" | tr -d ' ')" = "$pid" ] || fail "the page process's parent is not the Standalone's child"
kill -KILL "$helper"
# A picture event now writes to the dead helper's pipe.
answer="$(post_picture "$port" after-crash-2 "$picture")" || fail "the post to port $port failed after the helper died"
[ "$answer" = "OK" ] || fail "the endpoint answered \"$answer\" after the helper died"

stored="$(find "$HOME" -type f -name '*after-crash-2*' -print -quit)"
[ -n "$stored" ] || fail "the picture posted after the helper died was not stored"
# The picture's events and the page probes write to the pipe within a few seconds.
sleep 5
kill -0 "$pid" 2>/dev/null || fail "the Standalone ended when its web view helper died"
echo "standalone-page-recovers: passed; screenshot $stem.png"
