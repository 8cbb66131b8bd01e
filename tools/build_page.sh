#!/usr/bin/env bash
# Builds the page into ui/dist: npm ci first when the installed packages are
# missing or older than the lockfile, then the page build.
set -euo pipefail
cd "$(dirname "$0")/../ui"
if [[ ! -f node_modules/.package-lock.json || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
npm run build --silent
