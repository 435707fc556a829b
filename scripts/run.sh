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

echo "run: no display, starting the Standalone under Xvfb (screen :99)"
Xvfb :99 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb $wm 2>/dev/null || true' EXIT
export DISPLAY=:99
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
evilwm -fn fixed >/dev/null 2>&1 &
wm=$!
"$app" "$@"
