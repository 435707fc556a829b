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

# Xvfb picks a free display number and reports it on a pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill $xvfb $wm 2>/dev/null || true' EXIT
read -r -t 10 number <&"$display_fd" || { echo "run: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
echo "run: no display, starting the Standalone under Xvfb on $DISPLAY"
wm="$(bash "$root/scripts/start-window-manager.sh")"
"$app" "$@"
