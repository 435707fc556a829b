# Sourced, not run: finding an editor's web view on the current X display and waiting for it.
# Sets x, y, w and h to the web view's place on the screen.

# The innermost window of the editor's size (the web view, or a window that it exactly covers) and
# its place now: windows are made, embedded and moved by the window manager while the page loads.
x=0 y=0 w=0 h=0
locate() {
  local id info
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/ 1000x684\+/ { print $1 }' | tac); do
    info="$(xwininfo -id "$id" 2>/dev/null)" || continue
    grep -q 'Map State: IsViewable' <<<"$info" || continue
    x=$(awk '/Absolute upper-left X:/ { print $NF }' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ { print $NF }' <<<"$info")
    w=$(awk '/Width:/ { print $NF }' <<<"$info")
    h=$(awk '/Height:/ { print $NF }' <<<"$info")
    return 0
  done
  return 1
}

# Distinct colours in a part of the web view (left, top, width, height relative to it).
colours() { import -window root -crop "$3x$4+$((x + $1))+$((y + $2))" +repage -format %k info: 2>/dev/null || echo 0; }

# Polls a condition every 0.2 s up to a generous limit: machines running many tests are slow.
wait_for() {
  local seconds=$1; shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# An empty web view is one colour; the drawn page has text, icons and borders.
page_drawn() { locate && (($(colours 0 0 "$w" "$h") > 50)); }
