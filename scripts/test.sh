#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test: C++ suites through CTest, then the page.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VARNOLT_BUILD_DIR:-$root/build}"

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

mkdir -p "$root/tests/artifacts"
(cd "$build" && ctest --output-on-failure --timeout 600 -j "$(nproc)")

if [ -f "$root/scripts/test-web.sh" ]; then
  bash "$root/scripts/test-web.sh"
fi
