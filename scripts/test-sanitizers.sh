#!/usr/bin/env bash
# Builds the test suites with AddressSanitizer + UndefinedBehaviorSanitizer (clang, with the fuzz
# targets), runs them and then each fuzz target for a bounded time; then builds and runs the
# suites with ThreadSanitizer (gcc). Kept build folders; ccache makes reruns cheap.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VARNOLT_JOBS:-$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
suppressions="$root/tests/sanitizers"

# configure <dir> <cache line that marks the wanted setup> <cmake arguments...>
configure() {
  local dir="$1" marker="$2"
  shift 2
  # A folder configured another way (another compiler) cannot be reconfigured in place.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx "$marker" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    # Line tables are all a sanitizer report needs; full debug info costs compile and link time.
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 "$@" >/dev/null
  fi
}

# At least four tests at once, as in the plain run: the local-network tests run one at a time and
# mostly wait on the daemons and sockets, and with two at once on two cores one core idled beside
# them (each sanitizer's suites took 12 to 13 minutes there, and 7 to 8 with four at once).
test_jobs="$jobs"
if [ "$test_jobs" -lt 4 ]; then test_jobs=4; fi

run_suites() {
  local dir="$1" labels="$2"
  shift 2
  cmake --build "$dir" --parallel "$jobs" --target varnolt_test_suites "$@"
  (cd "$dir" && ctest --output-on-failure --timeout 900 -j "$test_jobs" -L "$labels")
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_init_order=1"
export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
asan_dir="${VARNOLT_ASAN_BUILD_DIR:-$root/build-asan}"
configure "$asan_dir" "VARNOLT_FUZZ:BOOL=ON" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVARNOLT_SANITIZER="address,undefined" -DVARNOLT_FUZZ=ON
run_suites "$asan_dir" "${VARNOLT_ASAN_LABELS:-core|plugin|localnet|cloud|editor}" varnolt_fuzz_targets
bash "$root/scripts/run-fuzzers.sh" "$asan_dir"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp"
tsan_dir="${VARNOLT_TSAN_BUILD_DIR:-$root/build-tsan}"
configure "$tsan_dir" "VARNOLT_SANITIZER:STRING=thread" -DVARNOLT_SANITIZER=thread
run_suites "$tsan_dir" "${VARNOLT_TSAN_LABELS:-core|plugin|localnet|cloud|editor}"
