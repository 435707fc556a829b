#!/usr/bin/env bash
# Runs `npm ci` in a folder only when its package-lock.json changed since the last install there, so
# that several build trees (and the page's tests) share one install of the same packages.
# Usage: npm-ci-once.sh <folder> [npm arguments...]
set -euo pipefail
cd "$1"
shift
stamp="node_modules/.lock-sha256"
lock_sum="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ "$(cat "$stamp" 2>/dev/null)" != "$lock_sum" ]; then
  npm ci --no-audit --no-fund "$@"
  echo "$lock_sum" >"$stamp"
fi
