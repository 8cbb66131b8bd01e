#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suites
# through ctest, the page's tests through npm, and the core's suites once more
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh

status=0
(cd build && ctest --output-on-failure -j "$(nproc)") || status=1
if [[ -f ui/package.json ]]; then
  (cd ui && npm test --silent) || status=1
fi

# The sanitizer pass: the core and its suites only (no window, no page).
if [[ "${KELVARA_SKIP_SANITIZERS:-}" != 1 ]]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKELVARA_SANITIZE=ON -DKELVARA_BUILD_APP=OFF >/dev/null
  cmake --build build-asan
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j "$(nproc)") || status=1
fi
exit $status
