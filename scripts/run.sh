#!/usr/bin/env bash
# Sets up the machine, builds Varnolt and starts the Standalone; under Xvfb when there is no display.
# Once the window is up it says where: the display, and in local mode the port that takes pictures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNOLT_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

app="$(find "$build/Varnolt_artefacts" -path '*Standalone/Varnolt' -type f | head -n1)"
[ -x "$app" ] || { echo "run: the Standalone was not built" >&2; exit 1; }
export AVAHI_COMPAT_NOWARN=1

xvfb= wm= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$wm$xvfb" ] && kill $wm $xvfb 2>/dev/null
  true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  source "$root/scripts/private-display.sh"
  start_private_display 1280x800x24
  xvfb=$XVFB_PID
  wm="$(bash "$root/scripts/start-window-manager.sh")"
  started_display=" (an Xvfb started for it: look with e.g. 'DISPLAY=$DISPLAY import -window root shot.png')"
fi

# The Standalone's own lines go to the terminal as they come; the port is read from them.
log="$(mktemp /tmp/varnolt-run-XXXXXX.log)"
"$app" "$@" > >(tee "$log") 2>&1 &
app_pid=$!

port=
for _ in $(seq 100); do
  port="$(grep -m1 -o 'receives pictures on port [0-9]*' "$log" | grep -o '[0-9]*$' || true)"
  [ -n "$port" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done

echo "run: the Varnolt window is on display $DISPLAY${started_display:-}"
if [ -n "$port" ]; then
  echo "run: local mode takes pictures on port $port (POST http://<this machine>:$port/picture)"
else
  echo "run: no local-mode port within 20 s (cloud mode, or local mode has not started; its icon in the page tells)"
fi

set +e
wait "$app_pid"
rc=$?
app_pid=
rm -f "$log"
exit $rc
