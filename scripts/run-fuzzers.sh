#!/usr/bin/env bash
# Runs every fuzz target of a tree built with -DVARNOLT_FUZZ=ON for a bounded time, starting from
# its seeds and saved crashes. Fails on any crash, leak, time-out or memory blow-up; the input that
# caused it is left in <tree>/fuzz-findings/<target>/ (keep it in fuzz/regressions/<target>/).
# Usage: run-fuzzers.sh <build tree> [target...]   env VARNOLT_FUZZ_SECONDS (default 60),
#        VARNOLT_FUZZ_TARGETS (space-separated, when no target is given; default all)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$(cd "$1" && pwd)"
shift
seconds="${VARNOLT_FUZZ_SECONDS:-60}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  read -r -a targets <<<"${VARNOLT_FUZZ_TARGETS:-state_blob image picture_post http_request service_answer}"
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

failed=()
for target in "${targets[@]}"; do
  program="$tree/fuzz/varnolt_fuzz_$target"
  findings="$tree/fuzz-findings/$target"
  corpus="$tree/fuzz-corpus/$target"
  mkdir -p "$findings" "$corpus"
  echo "== fuzzing $target for ${seconds}s"
  # The working corpus lives in the tree; the seeds and saved crashes in the clone stay as they are.
  inputs=("$corpus")
  for folder in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    if [ -d "$folder" ]; then inputs+=("$folder"); fi
  done
  if ! "$program" "${inputs[@]}" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -max_len=1048576 \
      -artifact_prefix="$findings/" -print_final_stats=1 >"$tree/fuzz-$target.log" 2>&1; then
    failed+=("$target")
    tail -n 60 "$tree/fuzz-$target.log"
  else
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|Done)" "$tree/fuzz-$target.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $tree/fuzz-findings/)" >&2
  exit 1
fi
