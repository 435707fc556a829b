#!/usr/bin/env bash
# The Standalone shows the page from the resource provider and the page talks to the plug-in:
#   standalone-shows-page.sh STANDALONE ARTIFACTS_DIR
# Runs on the X display of tests/support/with-display.sh, which ends every process started here.
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 STANDALONE ARTIFACTS_DIR" >&2; exit 2; }
app=$1 artifacts=$2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ -n "${DISPLAY:-}" ] || { echo "standalone-shows-page: no X display" >&2; exit 2; }

source "$here/standalone-home.sh"
mkdir -p "$artifacts"

"$app" >"$artifacts/standalone.log" 2>&1 &
pid=$!

bash "$here/drive-page.sh" "$HOME/.Varnolt/Varnolt.ini" "$artifacts/standalone.png" || exit 1
kill -0 "$pid" 2>/dev/null || { echo "standalone-shows-page: the Standalone ended early" >&2; exit 1; }

# The window manager's close key asks the window to close: the app quits normally.
xdotool key ctrl+alt+Escape
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && { echo "standalone-shows-page: the Standalone did not quit within 30 s of closing its window" >&2; exit 1; }
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || { echo "standalone-shows-page: the Standalone exited with $rc" >&2; exit 1; }
echo "standalone-shows-page: passed"
