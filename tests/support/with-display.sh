#!/usr/bin/env bash
# Runs one command on a private X server (Xvfb) with a small window manager, in a process group of
# its own; everything the command started (web view helpers included) is ended with it.
set -uo pipefail

if [ "$(ps -o pgid= $$ | tr -d ' ')" != "$$" ]; then
  exec setsid --wait bash "$0" "$@"
fi

cleanup() {
  trap - EXIT TERM INT
  # Everyone in this group but this shell.
  for pid in $(pgrep -g $$); do [ "$pid" != "$$" ] && kill -TERM "$pid" 2>/dev/null; done
  sleep 0.2
  for pid in $(pgrep -g $$); do [ "$pid" != "$$" ] && kill -KILL "$pid" 2>/dev/null; done
}
trap cleanup EXIT
trap 'exit 143' TERM INT

scripts="$(dirname "${BASH_SOURCE[0]}")/../../scripts"
source "$scripts/private-display.sh"
start_private_display 1280x1024x24 || exit 1
bash "$scripts/start-window-manager.sh" >/dev/null || exit 1

# A crash in the web view is rare and timing-bound: keep its core and print every thread's stack.
ulimit -c unlimited 2>/dev/null || true
marker="$(mktemp)"
"$@"
rc=$?
if [ "$rc" -gt 128 ] && command -v gdb >/dev/null; then
  for core in $(find . -maxdepth 1 -name 'core*' -type f -newer "$marker" 2>/dev/null); do
    echo "with-display: $1 ended with signal $((rc - 128)); stacks from $core:" >&2
    gdb -batch -nx -ex 'thread apply all bt 30' "$1" "$core" >&2 2>/dev/null || true
    rm -f "$core"
  done
fi
rm -f "$marker"
exit $rc
