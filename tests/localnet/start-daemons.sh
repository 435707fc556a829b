#!/usr/bin/env bash
# Starts a system D-Bus and an Avahi daemon that see only the loopback interface, for the
# local-network tests. Daemons that already run are used as they are; the state folder records
# which ones this script started, so that stop-daemons.sh ends only those.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
state="${1:?usage: start-daemons.sh STATE_DIR}"
mkdir -p "$state"

# A run that was killed before its clean-up may have left its daemons behind.
bash "$here/stop-daemons.sh" "$state"

bus_answers() {
  dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1
}

if ! bus_answers; then
  [ "$(id -u)" -eq 0 ] || { echo "start-daemons: no system bus, and starting one needs root" >&2; exit 1; }
  mkdir -p /run/dbus
  rm -f /run/dbus/pid
  dbus-daemon --system --fork
  touch "$state/started-dbus"
  for _ in $(seq 50); do bus_answers && break; sleep 0.1; done
  bus_answers || { echo "start-daemons: dbus-daemon does not answer" >&2; exit 1; }
fi

if ! avahi-daemon -c 2>/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "start-daemons: no avahi-daemon, and starting one needs root" >&2; exit 1; }
  avahi-daemon -f "$here/avahi-daemon.conf" -D --no-chroot --no-rlimits
  touch "$state/started-avahi"
  for _ in $(seq 50); do avahi-daemon -c 2>/dev/null && break; sleep 0.1; done
  avahi-daemon -c 2>/dev/null || { echo "start-daemons: avahi-daemon did not start" >&2; exit 1; }
fi
echo "start-daemons: system bus and avahi-daemon are up"
