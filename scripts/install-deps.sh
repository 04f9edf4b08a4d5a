#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, once; later runs do nothing.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config ccache
  libwebkit2gtk-4.1-dev libbrotli-dev libboost1.81-dev
  libssl-dev libcurl4-openssl-dev libsodium-dev libqrencode-dev nlohmann-json3-dev libspdlog-dev
  libgtest-dev libgmock-dev ca-certificates nodejs npm lsof procps python3)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
