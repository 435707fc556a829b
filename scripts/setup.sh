#!/usr/bin/env bash
# Provisions a Debian 12 machine for building and testing Varnolt, idempotently:
# Debian packages, then JUCE 8 from Debian 13's source package into a cache outside the clone.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cache="${VARNOLT_CACHE:-$HOME/.cache/varnolt}"
mkdir -p "$cache"

packages=(
  build-essential cmake pkg-config dpkg-dev ccache ninja-build
  libasound2-dev libcurl4-openssl-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libgl-dev zlib1g-dev libpng-dev libjpeg-dev
  libturbojpeg0-dev libspng-dev libgif-dev libvips-dev
  libflac-dev libvorbis-dev libogg-dev
  nlohmann-json3-dev libboost1.81-dev
  libavahi-compat-libdnssd-dev avahi-daemon avahi-utils dbus
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth evilwm imagemagick x11-utils xdotool xclip iproute2 gdb
  curl zip unzip binutils file
  clang-14 libclang-rt-14-dev clang-format-14 lld-14 lld
  chromium
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js (with npm) comes with the machine; Debian's npm package conflicts with it.
command -v npm >/dev/null || { echo "setup: npm is missing (Node.js 20 with npm is expected)" >&2; exit 1; }

"$here/fetch-juce.sh" "$cache"
echo "setup: ready (JUCE in $(cat "$cache/juce-dir"))"
