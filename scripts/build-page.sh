#!/usr/bin/env bash
# Installs the page's packages and builds the page into web/dist, each only when its inputs changed
# since the last time here: every build tree packs the same page, and the page's tests use it too.
# Usage: build-page.sh [--quiet]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web="$root/web"
cache="${VARNOLT_CACHE:-$HOME/.cache/varnolt}"
quiet=()
if [ "${1:-}" = "--quiet" ]; then quiet=(--loglevel=error); fi

bash "$root/scripts/npm-ci-once.sh" "$web" "${quiet[@]}"
cd "$web"
lock_sum="$(sha256sum package-lock.json | cut -d' ' -f1)"

# What the page is made of: its files, the installed packages and the framework's front-end library.
inputs_sum="$(
  {
    find src public build index.html package.json package-lock.json vite.config.js -type f -print0 2>/dev/null |
      sort -z | xargs -0 sha256sum
    echo "$lock_sum"
    juce_js="$(cat "$cache/juce-dir" 2>/dev/null)/modules/juce_gui_extra/native/javascript"
    echo "$juce_js"
    find "$juce_js" -type f -print0 2>/dev/null | sort -z | xargs -0 -r sha256sum
  } | sha256sum | cut -d' ' -f1
)"
# Kept beside the packages, not in dist/, whose every file goes into the module.
dist_stamp="node_modules/.dist-sha256"
if [ "$(cat "$dist_stamp" 2>/dev/null)" = "$inputs_sum" ] && [ -f dist/index.html ]; then
  exit 0
fi
rm -f "$dist_stamp"
if [ ${#quiet[@]} -gt 0 ]; then
  npm run --silent build -- --logLevel warn
else
  npm run build
fi
[ -f dist/index.html ] || { echo "build-page: the page build left no dist/index.html" >&2; exit 1; }
echo "$inputs_sum" >"$dist_stamp"
