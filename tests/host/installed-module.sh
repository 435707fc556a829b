#!/usr/bin/env bash
# The install step puts a stripped VST3 module into the bundle, and a host still loads it, plays
# audio through it and shows its page:
#   installed-module.sh BUILD_DIR HOST_TESTS
# Runs on the X display of tests/support/with-display.sh.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR HOST_TESTS" >&2; exit 2; }
build=$1 host_tests=$2

stage="$(mktemp -d /tmp/varnolt-install-XXXXXX)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --strip --component vst3 >/dev/null

bundle="$(find "$stage" -type d -name 'Varnolt.vst3' | head -n1)"
[ -n "$bundle" ] || { echo "installed-module: no Varnolt.vst3 was installed"; exit 1; }
module="$(find "$bundle/Contents" -name '*.so' -type f | head -n1)"
[ -n "$module" ] || { echo "installed-module: no module in $bundle"; exit 1; }
[ -f "$bundle/Contents/Resources/moduleinfo.json" ] || { echo "installed-module: moduleinfo.json is missing"; exit 1; }

# Neither debug information nor the static symbol table is left.
sections="$(readelf -S -W "$module")"
if grep -qE '\.debug_|\.symtab' <<<"$sections"; then
  echo "installed-module: $module is not stripped:"
  grep -E '\.debug_|\.symtab' <<<"$sections"
  exit 1
fi
built="$(find "$build/Varnolt_artefacts" -path '*VST3/Varnolt.vst3/Contents/*' -name '*.so' -type f | head -n1)"
echo "installed-module: $(du -k "$module" | cut -f1) KiB installed, $(du -k "$built" | cut -f1) KiB built"

VARNOLT_VST3_BUNDLE_UNDER_TEST="$bundle" "$host_tests" \
  --gtest_filter='HostedVst3.DescribesItselfAsTheMakersEffect:HostedVst3.PassesAudioBitExactly:HostedVst3Editor.*'
