# Helpers of the scripts that drive the page in an editor's web view on the current X display.
# Source it; it sets x, y, w and h to the web view's place and size.

# The editor's size when it opens; a script may set editor_size before sourcing this file.
editor_size=${editor_size:-1000x684}

# The innermost window of the editor's size (the web view, or a window that it exactly covers) and
# its place now: windows are made, embedded and moved by the window manager while the page loads.
x=0 y=0 w=0 h=0
locate() {
  local id info
  for id in $(xwininfo -root -tree 2>/dev/null | awk -v size=" $editor_size+" 'index($0, size) { print $1 }' | tac); do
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

# A part of the web view (left, top, width, height) that has stopped changing between two looks.
region_last=
region_still() {
  local now
  now="$(locate && import -window root -crop "$3x$4+$((x + $1))+$((y + $2))" +repage -format %# info: 2>/dev/null)"
  [ -n "$now" ] && [ "$now" = "$region_last" ] && return 0
  region_last="$now"
  sleep 0.3
  return 1
}

# Clicks at (left, top) of the web view until a condition holds within 5 s of a click, at most
# `tries` times: a click can be lost while the window is still taking the focus.
#   click_until TRIES LEFT TOP CONDITION...
click_until() {
  local tries=$1 left=$2 top=$3; shift 3
  for _ in $(seq "$tries"); do
    locate
    xdotool mousemove $((x + left)) $((y + top)) click 1
    wait_for 5 "$@" && return 0
  done
  return 1
}
