#!/usr/bin/env bash
# Sets up the machine, builds Varnolt and starts the Standalone; under Xvfb when there is no display.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNOLT_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

app="$(find "$build/Varnolt_artefacts" -path '*Standalone/Varnolt' -type f | head -n1)"
[ -x "$app" ] || { echo "run: the Standalone was not built" >&2; exit 1; }
export AVAHI_COMPAT_NOWARN=1

if [ -n "${DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

source "$root/scripts/private-display.sh"
start_private_display 1280x800x24
wm=
trap 'kill $XVFB_PID $wm 2>/dev/null || true' EXIT
echo "run: no display, starting the Standalone under Xvfb on $DISPLAY"
wm="$(bash "$root/scripts/start-window-manager.sh")"
"$app" "$@"
