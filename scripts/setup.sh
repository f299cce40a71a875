#!/usr/bin/env bash
# Installs everything the loader and its tests need on Debian 12. Safe to run
# again: apt-get skips what is installed, npm what is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libarchive-dev libssl-dev
  libre2-dev libqrencode-dev libpng-dev libfmt-dev libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libsecret-1-dev libx11-dev libxtst-dev gnome-keyring zbar-tools
  xvfb xauth openbox dbus wmctrl wrk clang libclang-rt-14-dev libarchive-tools p7zip-full zip unzip xfsprogs python3 curl
  nodejs chromium webkit2gtk-driver
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Browser tests drive Debian's chromium with playwright-core (never a
# downloaded browser).
if [ -f web/package.json ] && [ ! -d web/node_modules ]; then
  (cd web && npm ci --no-audit --no-fund --ignore-scripts)
fi
