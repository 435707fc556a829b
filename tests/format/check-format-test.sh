#!/usr/bin/env bash
# scripts/check-format.sh on small trees of its own: what it reports, what it leaves alone, what its
# fix mode rewrites. It never looks at the project's code here.
#   check-format-test.sh SCRIPT
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SCRIPT" >&2; exit 2; }
script="$1"
work="$(mktemp -d /tmp/varnolt-format-XXXXXX)"
trap 'rm -rf "$work"' EXIT

formatted=$'int twice (int x)\n{\n    return x * 2;\n}\n'
unformatted=$'int twice(int x)\n{\n  return x*2;\n}\n'

# tree <name> <path=formatted|unformatted>...: a folder with those files in it.
tree() {
  local dir="$work/$1" entry
  shift
  mkdir -p "$dir"
  for entry in "$@"; do
    mkdir -p "$dir/$(dirname "${entry%=*}")"
    if [ "${entry#*=}" = formatted ]; then
      printf '%s' "$formatted" >"$dir/${entry%=*}"
    else
      printf '%s' "$unformatted" >"$dir/${entry%=*}"
    fi
  done
}

tree clean "a.cpp=formatted" "inc/a.h=formatted"
tree dirty "a.cpp=formatted" "with space.cpp=unformatted"
tree header "a.h=unformatted"
tree skipped "a.cpp=formatted" "node_modules/m.cpp=unformatted" "build/b.cpp=unformatted" \
  "build-asan/b.cpp=unformatted" "Varnolt_artefacts/g.cpp=unformatted" "third_party/t.h=unformatted" \
  "page.js=unformatted"
tree builder "builders/b.cpp=unformatted"
tree none "page.js=unformatted"
tree fixed "a.cpp=unformatted" "sub/b.h=unformatted" "node_modules/m.cpp=unformatted"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# case: name | exit status | text the output must hold | CLANG_FORMAT ("": found on PATH) | option | path
cases=(
  "formatted files pass|0|2 files formatted|||clean"
  "an unformatted file fails and is named, spaces and all|1|not formatted: $work/dirty/with space.cpp|||dirty"
  "the count says how many are not formatted|1|1 of 2 files are not formatted|||dirty"
  "headers are checked|1|not formatted: $work/header/a.h|||header"
  "a single file is checked|1|not formatted: $work/dirty/with space.cpp|||dirty/with space.cpp"
  "packages, build trees and vendored code are skipped|0|1 files formatted|||skipped"
  "only build folders are skipped, not names that start alike|1|builders/b.cpp|||builder"
  "a folder without C++ files is wrong use|2|no C++ files|||none"
  "a missing path is wrong use|2|does not exist|||missing"
  "an unknown option is wrong use|2|unknown option --check||--check|clean"
  "a missing clang-format is named|2|clang-format is missing|$work/no-clang-format||clean"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name want text clang_format option path <<<"$entry"
  args=()
  [ -z "$option" ] || args+=("$option")
  args+=("$work/$path")
  output="$(CLANG_FORMAT="$clang_format" bash "$script" "${args[@]}" 2>&1)"
  status=$?
  if [ "$status" != "$want" ]; then
    fail "$name: exit status $status, wanted $want"
  elif ! grep -qF -- "$text" <<<"$output"; then
    fail "$name: the output does not say \"$text\""
  else
    echo "ok   $name"
    continue
  fi
  echo "    ${output//$'\n'/$'\n'    }"
done

# The fix mode rewrites what the check finds, and nothing it skips; the check then passes.
fixed_before=$failures
bash "$script" --fix "$work/fixed" >/dev/null 2>&1 || fail "--fix failed"
for file in a.cpp sub/b.h; do
  [ "$(cat "$work/fixed/$file")" = "${formatted%$'\n'}" ] || fail "--fix left $file as: $(cat "$work/fixed/$file")"
done
[ "$(cat "$work/fixed/node_modules/m.cpp")" = "${unformatted%$'\n'}" ] || fail "--fix rewrote a skipped file"
bash "$script" "$work/fixed" >/dev/null 2>&1 || fail "the check fails after --fix"
[ "$failures" -eq "$fixed_before" ] && echo "ok   --fix formats what the check finds and only that"

exit $((failures > 0))
