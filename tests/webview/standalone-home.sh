# Sourced, not run: a home of its own for one Standalone, so that its settings file and the web
# view's data never touch anyone else's. The Standalone's process id goes into pid; it is ended
# and the home removed when the sourcing script exits.
export HOME="$(mktemp -d /tmp/varnolt-webview-home-XXXXXX)"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_DOCUMENTS_DIR
export AVAHI_COMPAT_NOWARN=1
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$HOME"
}
trap cleanup EXIT
