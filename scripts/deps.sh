#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only missing packages are installed; apt-get update runs at most once.
set -euo pipefail

MOVREL_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-qpa-plugins libqt6test6 qt6-translations-l10n
  libpcap-dev
  libfbclient2 firebird-dev firebird3.0-server-core firebird3.0-utils
  xvfb xauth x11-utils imagemagick xdotool fonts-dejavu-core fonts-liberation2
  dbus-daemon at-spi2-core libxcb1-dev
  iproute2 procps psmisc
  dpkg-dev fakeroot desktop-file-utils librsvg2-bin libcap2-bin
)
if [ "${MOVREL_WITH_CLANG:-0}" = 1 ]; then
  MOVREL_PACKAGES+=(clang libclang-rt-14-dev)
fi
# The Windows build: MinGW-w64 cross compilers, Wine to run its tests, NSIS for the installer.
if [ "${MOVREL_WITH_WINDOWS:-0}" = 1 ]; then
  MOVREL_PACKAGES+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
    binutils-mingw-w64-x86-64 qt6-base-dev-tools wine wine64 nsis xz-utils socat libxml2-utils)
fi
if [ "${MOVREL_WITH_FB_SERVER:-0}" = 1 ]; then
  MOVREL_PACKAGES+=(firebird3.0-server)
fi

missing=()
for p in "${MOVREL_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
      echo "Missing packages: ${missing[*]}; run as root or install sudo." >&2; exit 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
