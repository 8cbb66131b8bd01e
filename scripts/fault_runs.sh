#!/usr/bin/env bash
# The long fault runs: configure killed with SIGKILL 520 times (or
# KELVARA_FAULT_KILLS times) at random moments across the thirteen agents, and
# every configurator given the whole corpus of broken files, the 50 MB input
# for each of its files included. ./test.sh runs the short version of both.
#
#   scripts/fault_runs.sh            # the normal build, in build/
#   scripts/fault_runs.sh --asan     # under AddressSanitizer and UBSan, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ "${1:-}" == --asan ]]; then
  dir=build-asan
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON \
    -DKELVARA_BUILD_APP=OFF >/dev/null
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
  dir=build
  cmake -S . -B "$dir" -G Ninja -DKELVARA_BUILD_APP=OFF >/dev/null
fi
cmake --build "$dir" --target test_faults
KELVARA_FAULTS_FULL=1 "$dir/test_faults"
