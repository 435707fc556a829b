#!/usr/bin/env bash
# The VST3 module may export its plug-in entry points, and the web view's entry point that the
# framework's web view helper process loads from it, and nothing else.
set -euo pipefail
bundle="$1"
module="$(find "$bundle/Contents" -name '*.so' -type f | head -n1)"
[ -n "$module" ] || { echo "no module in $bundle"; exit 1; }

exported="$(nm -D --defined-only --extern-only "$module" | awk '{print $3}' | sort -u)"
expected="$(printf '%s\n' GetPluginFactory ModuleEntry ModuleExit juce_gtkWebkitMain | sort -u)"
if [ "$exported" != "$expected" ]; then
  echo "unexpected dynamic symbols in $module:"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi
echo "exports: $(echo $exported)"
