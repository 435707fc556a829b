#!/usr/bin/env bash
# Stops the daemons that start-daemons.sh started (and nothing else).
set -uo pipefail
state="${1:?usage: stop-daemons.sh STATE_DIR}"

if [ -f "$state/started-avahi" ]; then
  avahi-daemon -k 2>/dev/null
  for _ in $(seq 50); do avahi-daemon -c 2>/dev/null || break; sleep 0.1; done
  rm -f "$state/started-avahi"
fi

if [ -f "$state/started-dbus" ]; then
  if [ -f /run/dbus/pid ]; then
    pid="$(cat /run/dbus/pid)"
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  # dbus-daemon leaves its pid file behind, which would stop the next start.
  rm -f /run/dbus/pid "$state/started-dbus"
fi
exit 0
