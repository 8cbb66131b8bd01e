#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ suites
# through ctest and the page's tests through npm.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh

status=0
(cd build && ctest --output-on-failure -j "$(nproc)") || status=1
if [[ -f ui/package.json ]]; then
  (cd ui && npm test --silent) || status=1
fi
exit $status
