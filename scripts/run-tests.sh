#!/usr/bin/env bash
# Installs what is needed, builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest; then builds the threading test
# binaries with ThreadSanitizer and runs their tests. Fails when either run fails; the
# ThreadSanitizer summary comes last.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
# The formatting first: it takes seconds and fails before the build.
bash scripts/check-format.sh

jobs=$(nproc)
build=${TARROWIND_TEST_BUILD:-$top/build-test}
# Warnings fail the build (TARROWIND_WERROR) in both of this script's builds.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARROWIND_SANITIZE=address,undefined \
  -DTARROWIND_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

asan_status=0
(
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cd "$build"
  ctest --output-on-failure -j "$jobs" --timeout 300
) || asan_status=$?

# ThreadSanitizer: only the binaries whose code runs threads, selected by their CTest labels
# (foundation_tests: foundation; checks_tests: checks; kernel_tests, kernel_app_tests,
# dispatch_tests, queues_tests and the end-to-end test: kernel; service_tests: service). No
# other test has one of these labels, so every test selected is built here.
tsan_build=${TARROWIND_TSAN_BUILD:-$(dirname "$build")/build-tsan}
# The end-to-end test installs the engine and runs it: every installed program and library is
# built as well, the report program it runs as a desktop user and the drivers of both wizards.
tsan_targets=(foundation_tests checks_tests kernel_tests kernel_app_tests dispatch_tests queues_tests
              service_tests tarrowind_installed tw_report_run tw_tallyforge_drive tw_share_wizard_drive)
# The build runs the binaries too, to list their tests.
export TSAN_OPTIONS="suppressions=$top/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
if [ "$asan_status" -ne 0 ]; then
  echo "AddressSanitizer run failed (ctest exit $asan_status); the ThreadSanitizer run follows." >&2
fi
echo "Building the threading tests with ThreadSanitizer in $tsan_build (output in $tsan_build/build.log)"
# Optimised lightly and with line tables only: the build is the larger part of this run's time.
cmake -S . -B "$tsan_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DTARROWIND_SANITIZE=thread -DTARROWIND_WERROR=ON \
  >/dev/null
if ! cmake --build "$tsan_build" -j "$jobs" --target "${tsan_targets[@]}" >"$tsan_build/build.log" 2>&1; then
  tail -n 60 "$tsan_build/build.log"
  echo "ThreadSanitizer build failed" >&2
  exit 1
fi
cd "$tsan_build"
ctest --output-on-failure -j "$jobs" --timeout 300 -L '^(foundation|checks|kernel|service)$'
exit "$asan_status"
