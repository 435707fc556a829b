#!/usr/bin/env bash
# Reopening a session in a real DAW (headless Ardour 7 through ardour7-lua, dummy audio backend):
# one track with the built VST3, 20 phone photos of 12 MP posted to its endpoint and saved, then
# the session reopened again and again, alternating with the same session without pictures.
# Prints each reopening's wall time and the host's resident memory once the session is loaded
# (and, in three more reopenings of each, once it has been open for a few seconds),
# then the medians and their ratio.
#
#   bash bench/daw-reopen.sh [build folder] [reopenings of each session]
#
# Runs under a private HOME in a scratch folder, so the user's settings, plug-in caches and
# picture folders are never touched. Installs what it needs from Debian's packages.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/headless-ardour.sh
source "$root/bench/headless-ardour.sh"
bundle="$(built_bundle "${1:-$root/build}")"
rounds="${2:-5}"

install_ardour_and imagemagick libimage-exiftool-perl libjpeg-turbo-progs curl iproute2 bc

work="${VARNOLT_DAW_BENCH_DIR:-/tmp/varnolt-daw-bench}"
mkdir -p "$work/photos"
use_private_home_with "$work/home" "$bundle"

# 20 photos of 4032 x 3024 at quality 90 with 4:2:0 sampling, about 3.8 MB each, as a phone makes
# them; every other one is a portrait (EXIF orientation 6).
for i in $(seq 0 19); do
  photo="$work/photos/photo-$i.jpg"
  [[ -s "$photo" ]] && continue
  convert -seed "$((i + 1))" -size 1344x1008 plasma:fractal -resize '4032x3024!' -attenuate 0.35 \
    +noise Gaussian -quality 90 -sampling-factor 2x2 "$photo"
  ((i % 2)) && exiftool -q -overwrite_original -n -Orientation=6 "$photo"
done

cat >"$work/post.sh" <<'EOF'
#!/usr/bin/env bash
# Posts the photos to the plug-in's endpoint in this host, as the phone app does.
set -euo pipefail
port=""
for _ in $(seq 100); do
  port="$(ss -ltnpH | awk '/luasession/ { n = split ($4, a, ":"); print a[n]; exit }')"
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "the plug-in's endpoint is not listening" >&2; exit 1; }
for photo in "$1"/photo-*.jpg; do
  id="$(basename "$photo" .jpg)"
  { printf '{"id":"%s","picture":{"dataUrl":"data:image/jpeg;base64,' "$id"; base64 -w0 "$photo"; printf '"}}'; } >"$1/body.json"
  answer="$(curl -s -m 60 -H 'Content-Type: application/json' --data-binary @"$1/body.json" "http://127.0.0.1:$port/picture")"
  [[ "$answer" == OK ]] || { echo "$id: $answer" >&2; exit 1; }
done
rm -f "$1/body.json"
EOF
chmod +x "$work/post.sh"

cat >"$work/make.lua" <<'EOF'
-- arg: folder, name, photos folder or "" for none
local folder, name, photos = arg[1], arg[2], arg[3]
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)
assert (create_session (folder, name, 48000))
local track = Session:new_audio_track (1, 2, nil, 1, "Photos", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Varnolt", ARDOUR.PluginType.VST3, "")
assert (not plugin:isnil (), "the plug-in was not found")
assert (track:add_processor_by_index (plugin, 0, nil, true) == 0)
if photos ~= "" then
  assert (os.execute (photos .. "/../post.sh " .. photos), "posting failed")
end
Session:save_state ("", false, false, false, false, false)
close_session ()
EOF

cat >"$work/open.lua" <<'EOF'
-- arg: folder, name, seconds to wait before closing; prints the resident memory once the session
-- is loaded, and again after the wait when there is one
local function resident (label)
  for line in io.lines ("/proc/self/status") do
    local kb = line:match ("^VmRSS:%s+(%d+)")
    if kb then print (label .. " " .. kb) end
  end
end
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)
assert (load_session (arg[1], arg[2]))
resident ("rss_kB")
local settle = tonumber (arg[3] or "0")
if settle > 0 then
  io.stdout:flush ()
  os.execute ("sleep " .. settle)
  resident ("settled_kB")
end
close_session ()
EOF

lua() { "${ardour_lua[@]}" "$@" 2>/dev/null; }

rm -rf "$work/sessions"
mkdir -p "$work/sessions"
lua "$work/make.lua" "$work/sessions/photos" photos "$work/photos" >/dev/null
lua "$work/make.lua" "$work/sessions/empty" empty "" >/dev/null
grep -q 'VST3' "$work/sessions/photos/photos.ardour" || { echo "the session holds no plug-in" >&2; exit 1; }

# The same session with the plug-in's id changed: the host keeps the saved state but finds no
# plug-in, so this shows what the larger session file alone costs the host.
rm -rf "$work/sessions/unplugged"
cp -r "$work/sessions/photos" "$work/sessions/unplugged"
mv "$work/sessions/unplugged/photos.ardour" "$work/sessions/unplugged/unplugged.ardour"
sed -i 's/unique-id="ABCDEF019182FAEB534D434856726E74"/unique-id="00000000000000000000000000000000"/' \
  "$work/sessions/unplugged/unplugged.ardour"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
: >"$work/times"
for round in $(seq "$rounds"); do
  for session in empty photos; do
    began=$(date +%s%N)
    rss=$(lua "$work/open.lua" "$work/sessions/$session" "$session" | awk '/^rss_kB/ { print $2 }')
    ms=$((($(date +%s%N) - began) / 1000000))
    echo "$session $ms $rss" >>"$work/times"
    printf '%-7s round %d: %6d ms, resident %7.1f MiB\n' "$session" "$round" "$ms" "$(echo "$rss / 1024" | bc -l)"
  done
done
unplugged_kb=$(lua "$work/open.lua" "$work/sessions/unplugged" unplugged | awk '/^rss_kB/ { print $2 }')

# The host's memory once the session has been open for a while, as the user lives with it: the
# plug-in gives the allocator's free pages back a few seconds after a restore of pictures.
settle_s=8
: >"$work/settled"
for round in 1 2 3; do
  for session in empty photos; do
    settled=$(lua "$work/open.lua" "$work/sessions/$session" "$session" "$settle_s" | awk '/^settled_kB/ { print $2 }')
    echo "$session $settled" >>"$work/settled"
    printf '%-7s %d s after loading, round %d: resident %7.1f MiB\n' "$session" "$settle_s" "$round" "$(echo "$settled / 1024" | bc -l)"
  done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

empty_ms=$(awk '$1 == "empty" { print $2 }' "$work/times" | median)
photos_ms=$(awk '$1 == "photos" { print $2 }' "$work/times" | median)
empty_kb=$(awk '$1 == "empty" { print $3 }' "$work/times" | median)
photos_kb=$(awk '$1 == "photos" { print $3 }' "$work/times" | median)
empty_settled_kb=$(awk '$1 == "empty" { print $2 }' "$work/settled" | median)
photos_settled_kb=$(awk '$1 == "photos" { print $2 }' "$work/settled" | median)
photo_bytes=$(cat "$work"/photos/photo-*.jpg | wc -c)

# The data URLs the reopened instance holds: the display pictures are the saved state (less a
# little); the full-size ones are each file decoded, turned upright and encoded at quality 90.
state_bytes=$(grep -o '<chunk>[^<]*' "$work/sessions/photos/photos.ardour" | sed 's/<chunk>//' | base64 -d | wc -c)
full_bytes=0
for photo in "$work"/photos/photo-*.jpg; do
  turn=""
  [[ "$(exiftool -s3 -n -Orientation "$photo")" == 6 ]] && turn="-rotate 90"
  # shellcheck disable=SC2086
  bytes=$(djpeg "$photo" | convert ppm:- $turn ppm:- | cjpeg -quality 90 -sample 2x2 | wc -c)
  full_bytes=$((full_bytes + bytes))
done
data_url_kb=$(((state_bytes + full_bytes) * 4 / 3 / 1024))
echo "median reopening: without pictures $empty_ms ms, with 20 photos $photos_ms ms, ratio $(echo "scale=2; $photos_ms / $empty_ms" | bc)"
echo "median resident after loading: without pictures $((empty_kb / 1024)) MiB, with 20 photos $((photos_kb / 1024)) MiB;" \
  "the photos add $(((photos_kb - empty_kb) / 1024)) MiB for $((photo_bytes / 1048576)) MiB of JPEG files"
echo "their data URLs, display and full size: about $((data_url_kb / 1024)) MiB; added / data URLs" \
  "$(echo "scale=2; ($photos_kb - $empty_kb) / $data_url_kb" | bc)"
echo "the same session file without the plug-in: resident $((unplugged_kb / 1024)) MiB, so the host's own share of" \
  "the larger session is $(((unplugged_kb - empty_kb) / 1024)) MiB; the plug-in's share / data URLs" \
  "$(echo "scale=2; ($photos_kb - $unplugged_kb) / $data_url_kb" | bc)"
echo "median resident $settle_s s after loading: without pictures $((empty_settled_kb / 1024)) MiB, with 20 photos" \
  "$((photos_settled_kb / 1024)) MiB; the photos add $(((photos_settled_kb - empty_settled_kb) / 1024)) MiB; added / data URLs" \
  "$(echo "scale=2; ($photos_settled_kb - $empty_settled_kb) / $data_url_kb" | bc)"
