#!/usr/bin/env bash
# Builds Qt 6.4.2 (qtbase: Core, Gui, Widgets, Network, Test; platforms windows, offscreen,
# minimal) for x86_64-w64-mingw32 from Debian's own qt6-base source package, into $PREFIX
# (default ~/.cache/movrel/qt6-mingw). About 35 minutes on two cores; packaging/windows/build.sh
# runs it only when no ready toolkit archive is at hand. Needs a deb-src entry for bookworm,
# or the source package's orig tarball already in $WORK.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
WORK=${WORK:-${TMPDIR:-/tmp}/movrel-qt6-mingw-work}
PREFIX=${PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/movrel/qt6-mingw}
JOBS=${JOBS:-2}
NICE="nice -n 19 ionice -c3"

MOVREL_WITH_WINDOWS=1 "$ROOT/scripts/deps.sh"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends --no-upgrade \
  perl xz-utils dpkg-dev qt6-base-dev qt6-base-dev-tools

# The source: Debian's orig tarball only, without Debian's patches.
mkdir -p "$WORK"
cd "$WORK"
if [ ! -f qt6-base_6.4.2+dfsg.orig.tar.xz ]; then
  apt-get source --download-only qt6-base=6.4.2+dfsg-10
fi
rm -rf src build
mkdir -p src
$NICE tar xJf qt6-base_6.4.2+dfsg.orig.tar.xz -C src --strip-components=1
# The +dfsg tarball has no wintab headers: build the windows platform plugin without the
# legacy Wintab tablet backend (pen input still arrives through WM_POINTER).
(cd src && patch -p1 < "$HERE/patches/0001-qwindows-build-without-wintab.patch")

TOOLCHAIN="$ROOT/cmake/mingw-w64-x86_64.cmake"
$NICE cmake -S src -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF \
  -DQT_BUILD_TESTS=OFF \
  -DFEATURE_pkg_config=OFF \
  -DFEATURE_system_zlib=OFF \
  -DFEATURE_system_pcre2=OFF \
  -DFEATURE_system_png=OFF \
  -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_system_libb2=OFF \
  -DFEATURE_system_textmarkdownreader=OFF \
  -DFEATURE_zstd=OFF \
  -DFEATURE_sql=OFF \
  -DFEATURE_dbus=OFF \
  -DINPUT_opengl=no \
  -DFEATURE_opengl=OFF \
  -DFEATURE_vulkan=OFF \
  -DFEATURE_printsupport=OFF \
  -DFEATURE_concurrent=OFF \
  -DFEATURE_xml=OFF \
  -DFEATURE_testlib=ON \
  -DFEATURE_network=ON \
  -DFEATURE_openssl=OFF \
  -DFEATURE_schannel=ON \
  -DFEATURE_gui=ON \
  -DFEATURE_widgets=ON \
  -DFEATURE_direct2d=ON \
  -DFEATURE_direct2d1_1=OFF
# direct2d stays on: in 6.4.2 QtGui builds its DirectWrite font engine only with it, and the
# windows plugin needs that engine. INPUT_opengl=no keeps dynamic OpenGL off as well.

$NICE cmake --build build --parallel "$JOBS"
$NICE cmake --install build

# Relocatable: qt.toolchain.cmake loads the toolchain file from beside itself.
install -m 644 "$TOOLCHAIN" "$PREFIX/lib/cmake/Qt6/mingw-w64-x86_64.cmake"
sed -i 's|^set(__qt_initially_configured_toolchain_file ".*")$|set(__qt_initially_configured_toolchain_file "${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake")|' \
  "$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake"
echo "Qt for MinGW in $PREFIX"
