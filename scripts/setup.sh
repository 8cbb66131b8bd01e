#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: the Debian packages
# (only those missing) and the page's npm packages from the lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libfyaml-dev libtomlplusplus-dev libicu-dev libbrotli-dev brotli
  libwebkit2gtk-4.1-dev libgtest-dev libgmock-dev python3-yaml
  xvfb xauth xdotool imagemagick chromium fonts-wqy-microhei
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from outside Debian; then its npm is there too.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's packages, when the lockfile is newer than what is installed.
if [[ -f ui/package-lock.json ]]; then
  if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    echo "setup: npm ci in ui/"
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
