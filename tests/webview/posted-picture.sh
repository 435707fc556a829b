# Sourced, not run (after page-window.sh): a picture posted to a Standalone's local endpoint,
# and whether the page shows it. The picture is magenta, a colour the page itself never draws.

# make_picture FILE
make_picture() { convert -size 240x180 xc:'#ff00ff' -quality 95 "jpeg:$1"; }

# post_picture PORT ID FILE: prints the endpoint's answer; fails when the post fails.
post_picture() {
  local body
  body="$(mktemp)"
  printf '{"id":"%s","picture":{"dataUrl":"data:image/jpeg;base64,%s"}}' "$2" "$(base64 -w0 "$3")" >"$body"
  curl -sS --max-time 30 -H 'Content-Type: application/json' --data-binary @"$body" "http://127.0.0.1:$1/picture"
  local rc=$?
  rm -f "$body"
  return $rc
}

# Whether magenta covers a part of the web view.
picture_shown() {
  locate || return 1
  local share
  share="$(import -window root png:- 2>/dev/null | convert png:- -crop "${w}x${h}+${x}+${y}" +repage \
    -fuzz 8% -fill black +opaque '#ff00ff' -format '%[fx:mean]' info: 2>/dev/null)" || return 1
  awk -v s="$share" 'BEGIN { exit !(s > 0.001) }'
}

# The port that the Standalone printed into its log, once it did.
port_in_log() { grep -m1 -o 'receives pictures on port [0-9]*' "$1" | grep -o '[0-9]*$'; }
