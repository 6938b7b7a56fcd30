#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   ./test.sh             the normal build and all tests
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh

BUILD_DIR=${MOVREL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR"
# Tests run one at a time: the program listens on the fixed UDP port 7714.
ctest --test-dir "$BUILD_DIR" --output-on-failure "$@"
