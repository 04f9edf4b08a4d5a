#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, once; later runs do nothing.
# CI runs as root; a user needs sudo rights for the first run.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config ccache
  libwebkit2gtk-4.1-dev libbrotli-dev libboost1.81-dev libboost-filesystem1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev libsodium-dev libqrencode-dev nlohmann-json3-dev libspdlog-dev
  libarchive-dev libgtest-dev libgmock-dev ca-certificates openssl nodejs node-ws minisign
  lsof procps psmisc iproute2 python3 python3-selenium jq curl
  xvfb xauth webkit2gtk-driver imagemagick fonts-dejavu-core fonts-wqy-microhei fonts-noto-color-emoji xdotool
  librsvg2-bin zbar-tools
  clang-16 libfuzzer-16-dev libclang-rt-16-dev)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node.js build that brings its own npm must not get Debian's npm on top of it.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
