#!/usr/bin/env bash
# The long run of the gateway under faults: 500 rounds (or
# KELVARA_GATEWAY_FAULTS_ROUNDS) of 64 concurrent streams against the gateway
# served by the headless harness, with the service resetting and closing
# streams at random points, slow callers and callers that hang up. ./test.sh
# runs the short version (3 rounds).
#
#   scripts/gateway_fault_runs.sh            # the normal build, in build/
#   scripts/gateway_fault_runs.sh --asan     # under AddressSanitizer and UBSan, in build-asan/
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
cmake --build "$dir" --target test_gateway_faults kelvara-headless
KELVARA_GATEWAY_FAULTS_FULL=1 "$dir/test_gateway_faults"
