#!/usr/bin/env bash
# Runs every fuzz target of a tree built with -DVARNOLT_FUZZ=ON for a bounded time, starting from
# its seeds and saved crashes. Fails on any crash, leak, time-out or memory blow-up; the input that
# caused it is left in <tree>/fuzz-findings/<target>/ (keep it in fuzz/regressions/<target>/).
# Usage: run-fuzzers.sh <build tree> [target...]   env VARNOLT_FUZZ_SECONDS (default 60),
#        VARNOLT_FUZZ_TARGETS (space-separated, when no target is given; default all),
#        VARNOLT_FUZZ_JOBS (targets run at once, default all of them)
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

# fuzz_one <target>: runs it and leaves its log in the tree; the exit status says whether it passed.
fuzz_one() {
  local target="$1"
  local program="$tree/fuzz/varnolt_fuzz_$target"
  local findings="$tree/fuzz-findings/$target"
  local corpus="$tree/fuzz-corpus/$target"
  mkdir -p "$findings" "$corpus"
  # The working corpus lives in the tree; the seeds and saved crashes in the clone stay as they are.
  local inputs=("$corpus") folder
  for folder in "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target"; do
    if [ -d "$folder" ]; then inputs+=("$folder"); fi
  done
  "$program" "${inputs[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=3072 -max_len=1048576 \
    -artifact_prefix="$findings/" -print_final_stats=1 >"$tree/fuzz-$target.log" 2>&1
}

# Each target is one process, all of them at once by default: each still fuzzes for its full time,
# and in sequence (two at a time) the five took three times as long on a CI machine of 2 cores.
parallel="${VARNOLT_FUZZ_JOBS:-${#targets[@]}}"
declare -A running=()
failed=()
collect() {
  local pid="$1" target="${running[$1]}"
  unset "running[$pid]"
  if wait "$pid"; then
    echo "== $target: passed ($(grep -hE '^stat::number_of_executed_units' "$tree/fuzz-$target.log" | awk '{print $2}') runs in ${seconds}s)"
  else
    failed+=("$target")
    echo "== $target: FAILED"
    tail -n 60 "$tree/fuzz-$target.log"
  fi
}

for target in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$parallel" ]; do
    for pid in "${!running[@]}"; do
      if ! kill -0 "$pid" 2>/dev/null; then collect "$pid"; fi
    done
    sleep 1
  done
  echo "== fuzzing $target for ${seconds}s"
  fuzz_one "$target" &
  running[$!]="$target"
done
for pid in "${!running[@]}"; do collect "$pid"; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $tree/fuzz-findings/)" >&2
  exit 1
fi
