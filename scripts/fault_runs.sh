#!/usr/bin/env bash
# The long fault runs. By default: configure killed with SIGKILL 520 times (or
# KELVARA_FAULT_KILLS times) at random moments across the thirteen agents, and
# every configurator given the whole corpus of broken files, the 50 MB input
# for each of its files included. With --gateway: the gateway under faults,
# 500 rounds (or KELVARA_GATEWAY_FAULTS_ROUNDS) of 64 concurrent streams with
# resets, closes, slow callers and callers that hang up, then the hostile
# callers' attacks (crowding, unfinished bodies, descriptors) for 60 s each
# (or KELVARA_GATEWAY_FAULTS_ATTACK_SECONDS). ./test.sh runs the short
# version of each.
#
#   scripts/fault_runs.sh                     # the normal build, in build/
#   scripts/fault_runs.sh --asan              # under AddressSanitizer and UBSan, in build-asan/
#   scripts/fault_runs.sh --gateway [--asan]  # the gateway's run
set -euo pipefail
cd "$(dirname "$0")/.."

asan=0
suite=test_faults
for arg in "$@"; do
  case "$arg" in
    --asan) asan=1 ;;
    --gateway) suite=test_gateway_faults ;;
    *) echo "usage: scripts/fault_runs.sh [--gateway] [--asan]" >&2; exit 2 ;;
  esac
done

if [[ $asan == 1 ]]; then
  dir=build-asan
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON \
    -DKELVARA_BUILD_APP=OFF >/dev/null
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
  dir=build
  cmake -S . -B "$dir" -G Ninja -DKELVARA_BUILD_APP=OFF >/dev/null
fi
cmake --build "$dir" --target "$suite"
if [[ $suite == test_gateway_faults ]]; then
  KELVARA_GATEWAY_FAULTS_FULL=1 "$dir/$suite"
else
  KELVARA_FAULTS_FULL=1 "$dir/$suite"
fi
