#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kelvara Desktop.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
scripts/build.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display found; running the window under Xvfb (xvfb-run)"
  exec xvfb-run -a -s "-screen 0 1280x900x24" build/kelvara-desktop "$@"
fi
exec build/kelvara-desktop "$@"
