#!/usr/bin/env bash
# Drives the page in an editor's web view on the current X display, as a user would:
#   drive-page.sh SETTINGS_FILE SCREENSHOT
# It finds the web view (every new editor opens at 1000 x 684), waits until the page is drawn,
# opens the settings dialog, ticks "Invert vertical zoom scroll" and waits until the plug-in has
# written the setting to SETTINGS_FILE: only the page's call of the native function
# "editAppProperty" writes it. Screenshots of the steps go next to SCREENSHOT; the last one is
# SCREENSHOT itself.
set -uo pipefail

[ $# -eq 2 ] || { echo "usage: $0 SETTINGS_FILE SCREENSHOT" >&2; exit 2; }
settings=$1 shot=$2
key=invertVerticalZoomScroll
mkdir -p "$(dirname "$shot")"
stem="${shot%.png}"

fail() { echo "drive-page: $*" >&2; import -window root "$stem-failed.png" 2>/dev/null; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/editor-window.sh"

setting_value() { sed -n "s/.*name=\"$key\" val=\"\([^\"]*\)\".*/\1/p" "$settings" 2>/dev/null; }

wait_for 45 locate || fail "no window of the editor's size 1000x684 within 45 s"

wait_for 45 page_drawn || fail "the page was not drawn in the web view within 45 s"
import -window root "$stem-page.png"

before="$(setting_value)"
[ "$before" = "0" ] || fail "expected $key to be \"0\" in $settings before the click, found \"$before\""

# The dialog is centred in the web view; its first row is the check box, 188 px above the middle.
# The row is a label as wide as the dialog, so its middle column toggles the box.
row_x=$((w / 2)) row_y=$((h / 2 - 188))
row() { locate && import -window root -crop "280x24+$((x + row_x - 140))+$((y + row_y - 12))" +repage -format "$1" info: 2>/dev/null; }
dialog_shown() { (($(row %k || echo 0) > 10)); }
dialog_shown && fail "the dialog's row is drawn on before the dialog opened"

# The settings button is the navigation bar's last item: 16 px padding, a 24 px icon, 19 px down.
# A click can be lost while the window is still taking the focus; once the dialog is open it covers
# the button, so another click changes nothing.
for _ in $(seq 6); do
  locate
  xdotool mousemove $((x + w - 28)) $((y + 19)) click 1
  wait_for 5 dialog_shown && break
done
dialog_shown || fail "the settings dialog did not open after 6 clicks on its button"
import -window root "$stem-settings.png"

# The dialog grows in: click once its row, with the pointer over it, has stopped changing.
locate
xdotool mousemove $((x + row_x)) $((y + row_y))
last=
row_still() { local now; now="$(row %#)"; [ -n "$now" ] && [ "$now" = "$last" ] && return 0; last="$now"; sleep 0.3; return 1; }
wait_for 20 row_still || fail "the settings dialog kept changing for 20 s"
unticked="$last"
# The box is drawn ticked as soon as the page takes the click; a lost click is made again.
row_redrawn() { [ "$(row %#)" != "$unticked" ]; }
for _ in $(seq 5); do
  locate
  xdotool mousemove $((x + row_x)) $((y + row_y)) click 1
  wait_for 5 row_redrawn && break
done
row_redrawn || fail "the check box row did not change after 5 clicks"
import -window root "$stem-ticked.png"

# The plug-in stores the value at once and writes the file 3 s later.
setting_on() { [ "$(setting_value)" = "1" ]; }
wait_for 30 setting_on || fail "$key is still \"$(setting_value)\" in $settings 30 s after the click"

# The plug-in answers with the settings, and the page keeps the box ticked.
import -window root "$shot" || fail "no screenshot"
locate
n=$(colours 0 0 "$w" "$h")
((n > 50)) || fail "the screenshot of the web view has only $n colours"
echo "drive-page: the page set $key through the plug-in; screenshot $shot has $n colours in the web view"
