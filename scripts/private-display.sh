# Sourced, not run. start_private_display GEOMETRY starts an Xvfb of this shell's own and exports
# DISPLAY; XVFB_PID names the server.
#
# Xvfb's own choice of a free display (-displayfd alone) is not safe when many start at once: two
# servers can take one number, the later one removes the earlier one's socket, and clients of the
# earlier one (a window manager among them) end up on the other. A server whose last client left then
# resets and forgets every atom, and JUCE's windows die of BadAtom. So the number is taken here,
# under a lock that this shell and the server hold for as long as they live.

start_private_display() {
  local geometry="$1" lock_dir="/tmp/.varnolt-display-locks" n lock_fd ready_file pid
  mkdir -p "$lock_dir" && chmod 1777 "$lock_dir" 2>/dev/null
  for n in $(seq 100 999); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    exec {lock_fd}>>"$lock_dir/$n" || continue
    if ! flock -n "$lock_fd"; then
      exec {lock_fd}>&-
      continue
    fi
    ready_file="$(mktemp)"
    # -noreset: atoms survive the window manager, should it end before the program does.
    Xvfb ":$n" -displayfd 3 -noreset -screen 0 "$geometry" -nolisten tcp 3>"$ready_file" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 600); do
      [ -s "$ready_file" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$ready_file" ]; then
      rm -f "$ready_file"
      export DISPLAY=":$n"
      XVFB_PID=$pid
      return 0
    fi
    # Taken by a server that is not ours, or too slow: try the next number.
    rm -f "$ready_file"
    kill "$pid" 2>/dev/null
    exec {lock_fd}>&-
  done
  echo "private-display: no free display number" >&2
  return 1
}
