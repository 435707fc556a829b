#!/usr/bin/env bash
# A new user's session in a real DAW (headless Ardour 7 through ardour7-lua, dummy audio backend),
# checked from outside the host as a phone sees it:
#   1. a new session with two audio tracks, "Drums" and "Vocals", the built VST3 on each, the
#      transport rolling;
#   2. within 20 s, DNS-SD (avahi-browse, resolving) lists exactly one "<number>-Drums" and one
#      "<number>-Vocals" under two different numbers, each on the port its instance listens on,
#      and nothing else of theirs;
#   3. pictures (small JPEGs and one phone photo of 12 MP per track) posted with curl to each
#      announced address and port are answered "OK";
#   4. saved and closed; the session file's state of each track holds its title, the number its
#      instance was announced under on its port, and the pictures posted to that port; no two
#      tracks hold the same number;
#   5. reopened twice: each time the announcements again (under the saved titles), one more
#      picture per track, saved, closed and the session file read again.
# Each step prints PASS or FAIL; the whole scenario runs `rounds` times, each with a fresh session.
#
#   bash bench/daw-scenario.sh [build folder] [rounds]
#
# Exits non-zero when a round failed; an opening with a failed step leaves its session file, raw
# avahi-browse outputs, posted pictures by port and the saved states as read in the scratch
# folder's evidence/, in a folder whose name it prints. Runs under a private HOME in a scratch
# folder, so the user's settings, plug-in caches and picture folders are never touched. Installs
# what it needs from Debian's packages. Uses the running system D-Bus and avahi-daemon, or starts
# them (loopback only) and stops them at the end.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=bench/headless-ardour.sh
source "$root/bench/headless-ardour.sh"
bundle="$(built_bundle "${1:-$root/build}")"
rounds="${2:-5}"

# A phone gives up on a list that is not right by then.
browse_seconds=20
tracks=(Drums Vocals)

install_ardour_and imagemagick libimage-exiftool-perl curl iproute2 avahi-utils python3

work="${VARNOLT_DAW_SCENARIO_DIR:-/tmp/varnolt-daw-scenario}"
# What the running opening saw, kept under evidence/ when one of its steps failed.
record="$work/opening"
mkdir -p "$work/photos" "$work/logs"
rm -rf "${work:?}/logs"/*
use_private_home_with "$work/home" "$bundle"

host_pid=""
# Ends the host that this script started, when it still runs.
end_host() {
  if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  host_pid=""
}
daemons="$work/daemons"
finish() {
  end_host
  bash "$root/tests/localnet/stop-daemons.sh" "$daemons"
}
trap finish EXIT
# Uses the daemons that run; starts (and later stops) only those that do not.
bash "$root/tests/localnet/start-daemons.sh" "$daemons" >/dev/null

# Small pictures as a phone's camera roll may hold (one a portrait by EXIF orientation 6), and one
# photo of 4032 x 3024 per track at quality 90, about 3.8 MB, as a phone makes them.
for i in 0 1 2 3 4 5; do
  photo="$work/photos/small-$i.jpg"
  [[ -s "$photo" ]] && continue
  convert -seed "$((i + 1))" -size 640x480 plasma:fractal -quality 85 "$photo"
  ((i == 1)) && exiftool -q -overwrite_original -n -Orientation=6 "$photo"
done
for i in 0 1; do
  photo="$work/photos/phone-$i.jpg"
  [[ -s "$photo" ]] && continue
  convert -seed "$((i + 11))" -size 1344x1008 plasma:fractal -resize '4032x3024!' -attenuate 0.35 \
    +noise Gaussian -quality 90 -sampling-factor 2x2 "$photo"
  exiftool -q -overwrite_original -n -Orientation=$((i ? 6 : 1)) "$photo"
done

# The host's side: makes or opens the session, starts the transport, reports the tracks and their
# first plug-in, then keeps playing until it is told to save and close.
cat >"$work/session.lua" <<'EOF'
-- arg: "new" or "open", folder, name, control folder
local how, folder, name, control = arg[1], arg[2], arg[3], arg[4]
local function exists (path)
  local f = io.open (path, "r")
  if f then f:close () end
  return f ~= nil
end
local function report (file, text)
  local f = assert (io.open (control .. "/" .. file .. ".part", "w"))
  f:write (text)
  f:close ()
  assert (os.rename (control .. "/" .. file .. ".part", control .. "/" .. file))
end
AudioEngine:set_backend ("None (Dummy)", "", "")
AudioEngine:start (false)
if how == "new" then
  assert (create_session (folder, name, 48000))
  for _, title in ipairs ({ "Drums", "Vocals" }) do
    local track = Session:new_audio_track (1, 2, nil, 1, title, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
    local plugin = ARDOUR.LuaAPI.new_plugin (Session, "Varnolt", ARDOUR.PluginType.VST3, "")
    assert (not plugin:isnil (), "the plug-in was not found")
    assert (track:add_processor_by_index (plugin, 0, nil, true) == 0)
  end
else
  assert (load_session (folder, name))
end
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 50 do
  if Session:transport_rolling () then break end
  os.execute ("sleep 0.1")
end
local lines = {}
for route in Session:get_routes ():iter () do
  if not route:to_track ():isnil () then
    local plugin = route:nth_plugin (0)
    lines[#lines + 1] = "track\t" .. route:name () .. "\t" .. (plugin:isnil () and "-" or plugin:display_name ())
  end
end
lines[#lines + 1] = "rolling\t" .. tostring (Session:transport_rolling ())
report ("ready", table.concat (lines, "\n") .. "\n")
for _ = 1, 3000 do
  if exists (control .. "/save") then break end
  os.execute ("sleep 0.1")
end
local rolled = Session:transport_sample ()
Session:save_state ("", false, false, false, false, false)
close_session ()
report ("closed", "played " .. rolled .. " samples\n")
EOF

# Reads each track's plug-in state from a session file. Ardour keeps a VST3 state base64-encoded in
# a <chunk> in the layout of a VST3 preset file, whose "Comp" chunk holds what the plug-in wrote:
# the XML block, the JSON of the pictures' metadata and the image entries. Prints one line per
# track: name, localTrackTitle, uniqueId, picture ids, metadata ids, ids whose bytes are not a
# whole JPEG (ids space-separated and sorted, "-" for none), or the track's name and what was wrong.
cat >"$work/read-state.py" <<'EOF'
import base64
import json
import struct
import sys
import xml.etree.ElementTree as ET


def component_state(preset):
    if preset[:4] != b"VST3":
        raise ValueError("the chunk is not a VST3 state")
    (list_at,) = struct.unpack_from("<q", preset, 40)
    if preset[list_at:list_at + 4] != b"List":
        raise ValueError("no chunk list")
    (count,) = struct.unpack_from("<i", preset, list_at + 4)
    for index in range(count):
        kind, offset, size = struct.unpack_from("<4sqq", preset, list_at + 8 + 20 * index)
        if kind == b"Comp":
            return preset[offset:offset + size]
    raise ValueError("no component state")


def read_blob(blob):
    at = 0

    def integer():
        nonlocal at
        (value,) = struct.unpack_from("<i", blob, at)
        at += 4
        return value

    block_size = integer()
    magic, text_length = struct.unpack_from("<Ii", blob, at)
    if magic != 0x21324356 or text_length + 9 != block_size:
        raise ValueError("no XML block")
    tree = ET.fromstring(blob[at + 8:at + 8 + text_length])
    at += block_size
    json_length = integer()
    metadata = json.loads(blob[at:at + json_length]) if json_length > 0 else {}
    at += json_length
    images = {}
    for _ in range(integer()):
        end = blob.index(b"\0", at)
        picture_id = blob[at:end].decode("utf-8")
        at = end + 1
        size = integer()
        if size < 0 or at + size > len(blob):
            raise ValueError("image entry %s is cut" % picture_id)
        images[picture_id] = blob[at:at + size]
        at += size
    return tree, metadata, images


def listed(ids):
    return " ".join(sorted(ids)) or "-"


session = ET.parse(sys.argv[1]).getroot()
for route in session.iter("Route"):
    processor = route.find("Processor[@type='vst3'][@name='Varnolt']")
    if processor is None:
        continue
    name = route.get("name")
    try:
        chunk = processor.find("vst3/chunk")
        if chunk is None:
            raise ValueError("no saved state")
        tree, metadata, images = read_blob(component_state(base64.b64decode(chunk.text)))
        broken = [i for i, b in images.items() if len(b) < 4 or b[:3] != b"\xff\xd8\xff" or b[-2:] != b"\xff\xd9"]
        print("\t".join([name, tree.get("localTrackTitle", "(none)"), tree.get("uniqueId", "0"),
                         listed(images), listed(metadata or {}), listed(broken)]))
    except (ValueError, struct.error, ET.ParseError, UnicodeDecodeError) as error:
        print("%s\terror: %s" % (name, error))
EOF

sorted_words() { tr ' ' '\n' <<<"$*" | sed '/^$/d' | LC_ALL=C sort | xargs; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { local ms=$(($(now_ms) - $1)); printf '%d.%d' $((ms / 1000)) $((ms % 1000 / 100)); }

step_failed=0
verdict() { # PASS/FAIL, what
  printf '    %s  %s\n' "$1" "$2"
  [[ "$1" == PASS ]] || step_failed=1
}

# The ports the host process listens on: its plug-ins' endpoints.
host_ports() {
  ss -ltnpH | awk -v owner="pid=$host_pid," 'index($0, owner) { n = split($4, a, ":"); print a[n] }' | sort -un
}

# What a phone sees: every resolved announcement, as "name port address" (a link-local IPv6
# address with its interface: "fe80::1%eth0"). The raw output goes to the opening's record, after
# the time and the host's ports.
browse() {
  local raw
  raw="$(timeout 10 avahi-browse -rpt _varnolt._udp 2>/dev/null || true)"
  printf '== %s, host ports: %s\n%s\n' "$(date +%T.%3N)" "$(host_ports | xargs)" "$raw" >>"$record/avahi-browse.txt"
  awk -F';' '$1 == "=" { address = $8; if (address ~ /^fe80:/) address = address "%" $2; print $4, $9, address }' <<<"$raw" | sort -u
}

# Fills announced_name[port] and announced_addresses[port], and sets view to the host's
# announcements as a phone sees them; returns 0 when they are exactly one "<number>-<track>" per
# track, each on the port of its own endpoint, under numbers that differ, and nothing else under
# those numbers.
declare -A announced_name announced_addresses
read_announcements() {
  local ports listing port name address numbers="" titles="" ours
  announced_name=(); announced_addresses=()
  ports="$(host_ports | xargs)"
  listing="$(browse)"
  while read -r name port address; do
    [[ -n "$name" && " $ports " == *" $port "* ]] || continue
    [[ " ${announced_name[$port]:-} " == *" $name "* ]] || announced_name[$port]="$(xargs <<<"${announced_name[$port]:-} $name")"
    [[ " ${announced_addresses[$port]:-} " == *" $address "* ]] || announced_addresses[$port]+=" $address"
    numbers+=" ${name%%-*}"
  done <<<"$listing"
  # Any announcement under the number of one of the host's instances, on whatever port.
  ours="$(while read -r name port address; do
    [[ -n "$name" && " $numbers " == *" ${name%%-*} "* ]] && echo "$name:$port"
  done <<<"$listing" | LC_ALL=C sort -u | xargs)"
  view="ports [$ports] announced: ${ours:-nothing of this host}"

  [[ "$(wc -w <<<"$ports")" -eq ${#tracks[@]} && "$(wc -w <<<"$ours")" -eq ${#tracks[@]} ]] || return 1
  for port in $ports; do
    name="${announced_name[$port]:-}"
    [[ "$name" =~ ^[1-4][0-9]{4}-[^\ ]+$ ]] || return 1
    titles+=" ${name#*-}"
  done
  # The number names an instance: two endpoints under one number are one name for two instances.
  [[ "$(tr ' ' '\n' <<<"$numbers" | sed '/^$/d' | sort | uniq -d)" == "" ]] || return 1
  [[ "$(sorted_words "$titles")" == "$(sorted_words "${tracks[*]}")" ]]
}

# The port of the endpoint announced as "<number>-<track>", when exactly one was.
port_announced_as() { # track
  local port found=""
  for port in "${!announced_name[@]}"; do
    [[ "${announced_name[$port]}" =~ ^[0-9]+-"$1"$ ]] && found+=" $port"
  done
  [[ "$(wc -w <<<"$found")" -eq 1 ]] && echo "${found# }"
}

# Waits for the phone's list to be right, for browse_seconds from the host's report that it plays.
check_announcements() { # started_ms
  local history="" last="" right=1 browsed
  while :; do
    browsed="$(seconds_since "$1")"
    if read_announcements; then right=0; fi
    # A browse takes about 1 s, longer when the daemon is slow to resolve.
    browsed+=" to $(seconds_since "$1") s"
    if [[ "$view" != "$last" ]]; then
      history+="      browsed $browsed: $view"$'\n'
      last="$view"
    fi
    ((right == 0)) && break
    (($(now_ms) - $1 < browse_seconds * 1000)) || break
    sleep 0.5
  done
  if ((right == 0)); then
    verdict PASS "announced (browsed $browsed): ${view#*announced: }"
    # What a phone saw before, when the list was not right at once.
    [[ "$(wc -l <<<"$history")" -le 2 ]] || printf '%s' "${history%$'\n'*$'\n'}"$'\n'
  else
    verdict FAIL "not announced as one <number>-Drums and one <number>-Vocals under two numbers within $browse_seconds s; what a phone saw:"
    printf '%s' "$history"
  fi
}

# Picture ids posted to the endpoint on each port in this opening of the session.
declare -A posted_at
post_pictures() { # photo files...
  local ports port name address url id body reply code count=0 answers_ok=1
  posted_at=()
  ports="$(host_ports)"
  [[ -n "$ports" ]] || { verdict FAIL "the host listens on no port: no picture posted"; return; }
  for port in $ports; do
    name="${announced_name[$port]:-}"
    name="${name%% *}"
    [[ -n "$name" ]] || { verdict FAIL "nothing announced for the endpoint on port $port: no address to post to"; answers_ok=0; continue; }
    for address in ${announced_addresses[$port]}; do
      url="http://$address:$port/picture"
      if [[ "$address" == *:* ]]; then
        url="http://[${address/\%/%25}]:$port/picture"
      fi
      for photo in "$@"; do
        id="$(cat /proc/sys/kernel/random/uuid)"
        body="$work/body-$id.json"
        { printf '{"id":"%s","description":"%s on %s","picture":{"dataUrl":"data:image/jpeg;base64,' \
            "$id" "$(basename "$photo" .jpg)" "$name"
          base64 -w0 "$photo"
          printf '"}}'; } >"$body"
        reply="$work/reply-$id"
        code="$(curl -s -m 60 -o "$reply" -w '%{http_code}' -H 'Content-Type: application/json' \
          --data-binary @"$body" "$url" || true)"
        if [[ "$code" == 200 && "$(cat "$reply" 2>/dev/null)" == OK ]]; then
          posted_at[$port]+=" $id"
          echo "$port $name $id" >>"$record/posted.txt"
          count=$((count + 1))
        else
          answers_ok=0
          verdict FAIL "$(basename "$photo") to $name at $url: HTTP ${code:-none}, \"$(head -c 200 "$reply" 2>/dev/null)\""
        fi
        rm -f "$body" "$reply"
      done
    done
  done
  ((answers_ok)) && verdict PASS "$count pictures posted to the announced addresses, each answered \"OK\""
}

# Every picture posted to an instance, by track. The port links a track's saved state to the
# instance that ran it: the endpoint announced as "<number>-<track>" listens there, and the saved
# state must hold that number and every picture posted to that port, in this opening and before.
declare -A expected
check_saved_state() { # session file
  local rows row name title number ids meta broken track found port problems saved_numbers="" repeated
  rows="$(python3 "$work/read-state.py" "$1" 2>&1)" || { verdict FAIL "the session file could not be read: $rows"; return; }
  printf '%s\n' "$rows" >"$record/saved-state-rows.tsv"
  for track in "${tracks[@]}"; do
    port="$(port_announced_as "$track" || true)"
    [[ -z "$port" ]] || expected[$track]="$(sorted_words "${expected[$track]:-} ${posted_at[$port]:-}")"
    row="$(awk -F'\t' -v t="$track" '$1 == t' <<<"$rows")"
    found="$(awk -F'\t' -v t="$track" '$1 == t' <<<"$rows" | wc -l)"
    if [[ "$found" -ne 1 ]]; then
      verdict FAIL "$track: $found plug-in states in the session file"
      continue
    fi
    IFS=$'\t' read -r name title number ids meta broken <<<"$row"
    if [[ "$title" == error:* ]]; then
      verdict FAIL "$track: $title"
      continue
    fi
    saved_numbers+=" $number"
    [[ "$ids" == - ]] && ids=""
    [[ "$meta" == - ]] && meta=""
    problems=""
    [[ "$title" == "$track" ]] || problems+="; localTrackTitle=\"$title\""
    if [[ -z "$port" ]]; then
      problems+="; no single endpoint was announced as <number>-$track"
    elif [[ "${announced_name[$port]}" != "$number-$track" ]]; then
      problems+="; uniqueId $number, but its instance (port $port) was announced as ${announced_name[$port]}"
    fi
    [[ "$ids" == "${expected[$track]}" ]] ||
      problems+="; pictures [$ids], expected [${expected[$track]}]"
    [[ "$meta" == "$ids" ]] || problems+="; metadata of [$meta]"
    [[ "$broken" == - ]] || problems+="; not a whole JPEG: [$broken]"
    if [[ -z "$problems" ]]; then
      verdict PASS "$track: localTrackTitle=\"$title\", uniqueId $number as announced on port $port, $(wc -w <<<"$ids") pictures, all posted to it"
    else
      verdict FAIL "$track:${problems#;}"
    fi
  done
  repeated="$(tr ' ' '\n' <<<"$saved_numbers" | sed '/^$/d' | sort | uniq -d | xargs)"
  [[ -z "$repeated" ]] || verdict FAIL "more than one track saved uniqueId $repeated"
}

# Keeps what an opening that failed leaves behind: the session file, every raw avahi-browse
# output, the pictures posted to each port, the reader's rows and the host's output.
keep_evidence() { # session folder, host log
  local kept
  kept="$work/evidence/$(date +%Y%m%d-%H%M%S)-round-$round-opening-$opening"
  mkdir -p "$kept"
  cp -r "$record/." "$kept/"
  cp "$1/scenario.ardour" "$kept/" 2>/dev/null || true
  cp "$2" "$kept/host.log" 2>/dev/null || true
  echo "    evidence kept in $kept"
}

# One opening of the session: host up and playing, announcements, pictures, save, close, state.
open_session() { # new|open, session folder, photo files...
  local how="$1" folder="$2" control="$work/control" started log
  shift 2
  rm -rf "$control" "$record"
  mkdir -p "$control" "$record"
  log="$work/logs/round-$round-$how-$((++opening)).log"
  "${ardour_lua[@]}" "$work/session.lua" "$how" "$folder" scenario "$control" >"$log" 2>&1 &
  host_pid=$!
  for _ in $(seq 1200); do
    [[ -f "$control/ready" ]] || ! kill -0 "$host_pid" 2>/dev/null && break
    sleep 0.1
  done
  started=$(now_ms)
  if [[ ! -f "$control/ready" ]]; then
    verdict FAIL "the host did not open the session (log: $log)"
    end_host
    keep_evidence "$folder" "$log"
    return
  fi
  local listed
  listed="$(awk -F'\t' '$1 == "track" { print $2 " (" $3 ")" }' "$control/ready" | LC_ALL=C sort | paste -sd, | sed 's/,/, /g')"
  if [[ "$listed" == "$(printf '%s (Varnolt)\n' "${tracks[@]}" | LC_ALL=C sort | paste -sd, | sed 's/,/, /g')" ]] &&
    grep -qx $'rolling\ttrue' "$control/ready"; then
    verdict PASS "tracks $listed, transport rolling"
  else
    verdict FAIL "tracks $listed, $(grep rolling "$control/ready" | tr '\t' ' ')"
  fi

  check_announcements "$started"
  post_pictures "$@"

  touch "$control/save"
  local status=0
  for _ in $(seq 1200); do kill -0 "$host_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$host_pid" 2>/dev/null; then
    end_host
    status="ended by this script after 120 s"
  else
    wait "$host_pid" 2>/dev/null || status=$?
    host_pid=""
  fi
  if [[ "$status" == 0 && -f "$control/closed" ]]; then
    verdict PASS "saved and closed after playing $(grep -o '[0-9]*' "$control/closed") samples"
    check_saved_state "$folder/scenario.ardour"
  else
    verdict FAIL "the host did not save and close (status $status, log: $log)"
  fi
  ((step_failed == 0)) || keep_evidence "$folder" "$log"
}

echo "build: $bundle"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
passed=0
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  rm -rf "$work/session" "$HOME/Documents/Varnolt"
  expected=()
  round_failed=0
  opening=0
  small=("$work"/photos/small-*.jpg)
  step_failed=0
  echo "  new session"
  open_session new "$work/session" "${small[0]}" "${small[1]}" "${small[2]}" "$work/photos/phone-$((round % 2)).jpg"
  round_failed=$((round_failed | step_failed))
  for reopening in 1 2; do
    step_failed=0
    echo "  reopened ($reopening)"
    open_session open "$work/session" "${small[$((2 + reopening))]}"
    round_failed=$((round_failed | step_failed))
  done
  if ((round_failed)); then
    echo "round $round: FAIL"
  else
    echo "round $round: PASS"
    passed=$((passed + 1))
  fi
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$passed of $rounds rounds passed"
((passed == rounds))
