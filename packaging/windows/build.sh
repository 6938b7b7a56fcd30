#!/usr/bin/env bash
# Builds the Windows programs and their tests in build-win/ (or $MOVREL_WIN_BUILD_DIR):
#   packaging/windows/build.sh [cmake --build arguments...]
# Installs what is missing (MinGW-w64, Wine, NSIS), then takes Qt 6.4.2 for MinGW from
# ~/.cache/movrel/qt6-mingw, unpacking it there from $MOVREL_TOOLCHAINS (default: the shared
# toolchains folder beside the clone) when it is not there yet, or else building it from
# Debian's source with packaging/windows/build-qt6-mingw.sh (about 35 minutes, once).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD

MOVREL_WITH_WINDOWS=1 scripts/deps.sh

CACHE=${MOVREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/movrel}
QT_PREFIX=${MOVREL_QT_MINGW:-$CACHE/qt6-mingw}
TOOLCHAINS=${MOVREL_TOOLCHAINS:-$ROOT/../shared/toolchains}
QT_ARCHIVE=$TOOLCHAINS/qt6.4.2-mingw64.tar.xz

if [ ! -f "$QT_PREFIX/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  if [ -f "$QT_ARCHIVE" ]; then
    echo "== Qt for MinGW from $QT_ARCHIVE into $QT_PREFIX"
    mkdir -p "$(dirname "$QT_PREFIX")"
    tmp=$(mktemp -d "$(dirname "$QT_PREFIX")/qt6-mingw.XXXXXX")
    tar xJf "$QT_ARCHIVE" -C "$tmp"
    rm -rf "$QT_PREFIX"
    mv "$tmp/qt6-mingw" "$QT_PREFIX"
    rmdir "$tmp"
  elif [ "${CI:-}" = true ]; then
    # CI never builds Qt: the run would not fit its time limit.
    echo "No Qt for MinGW in $QT_PREFIX and no $QT_ARCHIVE (set MOVREL_TOOLCHAINS)." >&2
    exit 1
  else
    echo "== No $QT_ARCHIVE: building Qt for MinGW into $QT_PREFIX (about 35 minutes, once)"
    PREFIX=$QT_PREFIX packaging/windows/build-qt6-mingw.sh
  fi
fi

BUILD=${MOVREL_WIN_BUILD_DIR:-build-win}
cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DCMAKE_FIND_ROOT_PATH="$QT_PREFIX" \
  -DQT_HOST_PATH=/usr -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" "$@"
