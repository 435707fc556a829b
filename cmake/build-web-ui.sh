#!/usr/bin/env bash
# Builds the page in web/ and packs it into a reproducible ZIP for the module:
# index.html first, then the other top-level files (the icon), the folder entry "assets/" and its
# files, every entry with the same fixed time so that equal pages give byte-identical archives.
set -euo pipefail
web="$1"
out="$2"

# The page is built (and its packages installed) only when its inputs changed: the other build trees
# and the page's own tests share web/dist.
bash "$(dirname "${BASH_SOURCE[0]}")/../scripts/build-page.sh" --quiet
cd "$web"
[ -f dist/index.html ] || { echo "build-web-ui: the page build left no dist/index.html" >&2; exit 1; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp -R dist/. "$stage/"
cd "$stage"
export LC_ALL=C TZ=UTC
find . -exec touch -h -d '2020-01-01 00:00:00' {} +

entries=(index.html)
while IFS= read -r f; do entries+=("$f"); done < <(find . -maxdepth 1 -type f ! -name index.html -printf '%P\n' | sort)
if [ -d assets ]; then
  entries+=(assets/)
  while IFS= read -r f; do entries+=("$f"); done < <(find assets -mindepth 1 -type f | sort)
fi

mkdir -p "$(dirname "$out")"
rm -f "$out.tmp"
zip -X -9 -q "$out.tmp" "${entries[@]}"
mv -f "$out.tmp" "$out"
