#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine (only what is missing).
set -euo pipefail
PACKAGES=(build-essential cmake g++ libgtest-dev libgmock-dev pkg-config sox
          binutils clang-format clang libclang-rt-14-dev
          libgsm1-dev libspeex-dev libbcg729-dev libmp3lame-dev
          libasound2-dev
          libsox-fmt-all ffmpeg mpg123 lame
          dpkg-dev file lintian python3
          valgrind
          nftables vde2 iproute2 util-linux
          libcpp-httplib-dev libsqlite3-dev nlohmann-json3-dev libsodium-dev sqlite3 curl
          libpq-dev postgresql
          chromium nodejs)
# postgresql is there for its server programs: the console's tests start
# throw-away servers of their own and never use the system's cluster.
missing=()
# A nodejs package that carries its own npm conflicts with Debian's npm.
command -v npm >/dev/null || missing+=(npm)
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq || true
    $SUDO apt-get install -y -qq "${missing[@]}"
fi

# The console's browser test drives the system's Chromium through playwright-core,
# pinned by its lock file; playwright downloads no browser of its own.
browser=$(cd "$(dirname "$0")/.." && pwd)/tests/console/browser
if [[ ! -d $browser/node_modules/playwright-core ]]; then
    (cd "$browser" &&
        PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
