#!/usr/bin/env bash
# The sign-in dialog's copy button puts the code on the X clipboard in the real web view, where the
# page is no secure context and has no navigator.clipboard:
#   standalone-copies-code.sh STANDALONE NODE FAKE_SERVICE_DIR ARTIFACTS_DIR
# Runs on the X display of tests/support/with-display.sh, which ends every process started here.
set -uo pipefail

[ $# -eq 4 ] || { echo "usage: $0 STANDALONE NODE FAKE_SERVICE_DIR ARTIFACTS_DIR" >&2; exit 2; }
app=$1 node=$2 service_dir=$3 artifacts=$4
[ -n "${DISPLAY:-}" ] || { echo "standalone-copies-code: no X display" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/page-window.sh"

export HOME="$(mktemp -d /tmp/varnolt-webview-home-XXXXXX)"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_DOCUMENTS_DIR
export AVAHI_COMPAT_NOWARN=1
mkdir -p "$artifacts"
stem="$artifacts/standalone-copy"
pid= service=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  [ -n "$service" ] && kill -TERM "$service" 2>/dev/null
  rm -rf "$HOME"
}
trap cleanup EXIT
fail() { echo "standalone-copies-code: $*" >&2; import -window root "$stem-failed.png" 2>/dev/null; exit 1; }

# The fake service on a free loopback port; the plug-in and its page take it from the environment.
port_file="$HOME/service-port"
"$node" "$service_dir/server.js" --port-file "$port_file" >"$artifacts/fake-service.log" 2>&1 &
service=$!
service_up() { [ -s "$port_file" ]; }
wait_for 30 service_up || fail "the fake service did not start within 30 s"
base="http://127.0.0.1:$(cat "$port_file")"

# Whatever an earlier program left on the clipboard must not count.
printf 'nothing copied yet' | xclip -selection clipboard -i -loops 0 2>/dev/null &

VARNOLT_SERVICE_URL="$base" "$app" >"$artifacts/standalone-copy.log" 2>&1 &
pid=$!

wait_for 45 locate || fail "no window of the editor's size $editor_size within 45 s"
wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"

# "login" stands left of the settings button at the end of the navigation bar; the dialog covers it
# once it is open.
code=
sign_in_asked() { code="$(curl -sf "$base/_control/qr" | sed -n 's/.*"token":"\([^"]*\)".*/\1/p' | tail -n 1)"; [ -n "$code" ]; }
click_until 6 $((w - 74)) 19 sign_in_asked
sign_in_asked || fail "the sign-in dialog asked the service for no code after 6 clicks on \"login\""

# The dialog grows in, centred; once it is still, the copy button lies under the code, 140 px below
# the middle of the web view.
wait_for 20 region_still $((w / 2 - 130)) $((h / 2 - 200)) 260 400 || fail "the sign-in dialog kept changing for 20 s"
import -window root "$stem-dialog.png"

clipboard() { xclip -o -selection clipboard 2>/dev/null; }
copied() { [ "$(clipboard)" = "$code" ]; }
click_until 3 $((w / 2)) $((h / 2 + 140)) copied
import -window root "$stem.png"
copied || fail "the clipboard holds \"$(clipboard)\", not the code \"$code\", after clicking the copy button"
kill -0 "$pid" 2>/dev/null || fail "the Standalone ended"
echo "standalone-copies-code: the copy button put the code $code on the X clipboard"
