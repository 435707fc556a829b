#!/usr/bin/env bash
# Checks that the C++ files follow .clang-format, or (--fix) rewrites them so that they do.
#   check-format.sh [--fix] [file or folder...]   default: source tests fuzz bench
# Exits 1 when a file is not formatted (the check), 2 on wrong use or a missing clang-format.
# env CLANG_FORMAT: the clang-format program; the style is tuned for version 14 (Debian 12's), and
# other versions format some constructs differently.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

fix=0
paths=()
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    -h|--help) sed -n '2,6p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "check-format: unknown option $arg" >&2; exit 2 ;;
    *) paths+=("$arg") ;;
  esac
done
if [ ${#paths[@]} -eq 0 ]; then
  paths=("$root/source" "$root/tests" "$root/fuzz" "$root/bench")
fi

clang_format="${CLANG_FORMAT:-}"
if [ -z "$clang_format" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null; then clang_format="$candidate"; break; fi
  done
fi
if [ -z "$clang_format" ] || ! command -v "$clang_format" >/dev/null; then
  echo "check-format: clang-format is missing (Debian: apt-get install clang-format-14)" >&2
  exit 2
fi

# Every C++ file below the paths, except what others wrote or a build made: packages, build trees,
# vendored and generated code.
files=()
for path in "${paths[@]}"; do
  if [ ! -e "$path" ]; then
    echo "check-format: $path does not exist" >&2
    exit 2
  fi
  while IFS= read -r -d '' file; do files+=("$file"); done < <(
    find "$path" \( -type d \( -name node_modules -o -name build -o -name 'build-*' -o -name '*_artefacts' \
                               -o -name third_party -o -name vendor -o -name generated \) -prune \) \
         -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' -o -name '*.c' \) -print0 | sort -z)
done
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C++ files under ${paths[*]}" >&2
  exit 2
fi

# The project's style file is named, so that files outside the clone are held to it as well.
style="file:$root/.clang-format"
if ! "$clang_format" --style="$style" --dump-config >/dev/null; then
  echo "check-format: $clang_format cannot use $root/.clang-format" >&2
  exit 2
fi
if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" --style="$style" -i
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi

# One clang-format for all files (one each took most of a minute on two cores); its complaints name
# the files, as "FILE:LINE:COLUMN: error: ...".
unformatted=()
if ! report="$(printf '%s\0' "${files[@]}" | xargs -0 "$clang_format" --style="$style" --dry-run -Werror 2>&1 >/dev/null)"; then
  declare -A named=()
  while IFS= read -r line; do
    if [[ "$line" =~ ^(.*):[0-9]+:[0-9]+:\ error: ]]; then named["${BASH_REMATCH[1]}"]=1; fi
  done <<<"$report"
  for file in "${files[@]}"; do
    # A file that it could not read is named no such way: each file is then checked on its own.
    if [ ${#named[@]} -eq 0 ]; then
      "$clang_format" --style="$style" --dry-run -Werror "$file" 2>/dev/null || unformatted+=("$file")
    elif [ -n "${named[$file]:-}" ]; then
      unformatted+=("$file")
    fi
  done
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  # The first file's complaints show what is wrong; the list says where.
  "$clang_format" --style="$style" --dry-run "${unformatted[0]}" 2>&1 | head -n 20 >&2 || true
  printf 'check-format: not formatted: %s\n' "${unformatted[@]#"$root/"}" >&2
  echo "check-format: ${#unformatted[@]} of ${#files[@]} files are not formatted; scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
