#!/usr/bin/env bash
# Builds the page and runs its tests: vitest, then the browser tests in Debian's Chromium.
# Idempotent; expects scripts/setup.sh to have run (JUCE's front-end library and chromium).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/web"
cache="${VARNOLT_CACHE:-$HOME/.cache/varnolt}"

juce_dir_file="$cache/juce-dir"
if [ ! -f "$juce_dir_file" ]; then
  echo "test-web: $juce_dir_file is missing; run 'bash scripts/setup.sh' first" >&2
  exit 1
fi
juce_js="$(cat "$juce_dir_file")/modules/juce_gui_extra/native/javascript"
if [ ! -f "$juce_js/index.js" ]; then
  echo "test-web: JUCE's front-end library is not at $juce_js; run 'bash scripts/setup.sh' again" >&2
  exit 1
fi
# A convenience link for editors and readers; the build itself resolves the library from the cache.
mkdir -p "$web/vendor"
ln -sfn "$juce_js" "$web/vendor/juce"

if [ ! -x /usr/bin/chromium ]; then
  echo "test-web: /usr/bin/chromium is missing; run 'bash scripts/setup.sh' first" >&2
  exit 1
fi

# The packages and the built page (web/dist, which the browser tests serve) are shared with the
# build trees, which have usually made them already.
bash "$root/scripts/build-page.sh"
cd "$web"
npm run lint
npm run test:unit
npm run test:browser
