#!/usr/bin/env bash
# Fetches JUCE 8 (Debian 13's source package) into the given cache folder through a private apt
# configuration: the system's sources and libraries stay untouched. Writes the tree's path into
# <cache>/juce-dir. Skips everything when that tree is already there.
set -euo pipefail
cache="$1"
wanted="8.0.6+ds-2"

if [ -f "$cache/juce-dir" ] && [ -f "$(cat "$cache/juce-dir")/CMakeLists.txt" ]; then
  exit 0
fi

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
echo 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main' \
  > "$apt_dir/sources.list"
opts=(-o Dir::Etc::sourcelist="$apt_dir/sources.list" -o Dir::Etc::sourceparts=- -o Dir::State::Lists="$apt_dir/lists"
      -o Dir::Cache="$apt_dir/cache" -o Acquire::Languages=none -o APT::Sandbox::User=root)

apt-get "${opts[@]}" update -qq
version="$wanted"
if ! apt-cache "${opts[@]}" showsrc juce 2>/dev/null | grep -qx "Version: $wanted"; then
  # The archive keeps only the current version: take the newest 8.0.x it lists.
  version="$(apt-cache "${opts[@]}" showsrc juce 2>/dev/null | sed -n 's/^Version: \(8\.0\.[0-9.]*+ds-[0-9]*\)$/\1/p' | sort -V | tail -n1)"
  if [ -z "$version" ]; then
    echo "fetch-juce: Debian 13 offers no JUCE 8 source package; cannot build Varnolt" >&2
    exit 1
  fi
  echo "fetch-juce: $wanted is gone from the archive, taking $version"
fi

work="$cache/juce-src"
rm -rf "$work"; mkdir -p "$work"
(cd "$work" && apt-get "${opts[@]}" source -qq "juce=$version" >/dev/null)
tree="$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'juce-8*' | head -n1)"
[ -f "$tree/CMakeLists.txt" ] || { echo "fetch-juce: unpacked tree not found" >&2; exit 1; }
echo "$tree" > "$cache/juce-dir"
