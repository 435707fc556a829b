#!/usr/bin/env bash
# Builds the test suites with AddressSanitizer + UndefinedBehaviorSanitizer, then with
# ThreadSanitizer, and runs them. Kept build folders; ccache makes reruns cheap.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VARNOLT_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
suppressions="$root/tests/sanitizers"

run_variant() {
  local sanitizer="$1" dir="$2" labels="$3"
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNOLT_SANITIZER="$sanitizer" >/dev/null
  fi
  cmake --build "$dir" --target varnolt_test_suites --parallel "$jobs"
  (cd "$dir" && ctest --output-on-failure --timeout 900 -j "$jobs" -L "$labels")
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_variant "address,undefined" "${VARNOLT_ASAN_BUILD_DIR:-$root/build-asan}" "${VARNOLT_ASAN_LABELS:-core|localnet|cloud|editor}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
run_variant "thread" "${VARNOLT_TSAN_BUILD_DIR:-$root/build-tsan}" "${VARNOLT_TSAN_LABELS:-core|localnet|cloud|editor}"
