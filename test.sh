#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
#   ./test.sh              normal build (build/), all tests
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/), all tests
#   ./test.sh --windows    the Windows build (build-win/), its tests run under Wine
#   ./test.sh --all        all three, one after the other (what CI runs)
# Further arguments go to ctest (e.g. -R tst_hex).
set -euo pipefail
cd "$(dirname "$0")"

MODES=(normal)
case "${1:-}" in
  --sanitize) MODES=(sanitize); shift ;;
  --windows) MODES=(windows); shift ;;
  --all) MODES=(normal sanitize windows); shift ;;
esac

scripts/deps.sh

# The database tests also run against a Firebird server on loopback when one can be started
# (as root, e.g. in CI); without it they skip their server rows and say why. The Windows leg's
# loading suites use it too.
if [ -z "${MOVREL_TEST_FB_SERVER:-}" ] && [ "$(id -u)" -eq 0 ]; then
  FB_WORKDIR=$(mktemp -d /tmp/movrel-fbserver.XXXXXX)
  if tools/fb_server.sh start "$FB_WORKDIR"; then
    trap 'tools/fb_server.sh stop "$FB_WORKDIR" || true; rm -rf "$FB_WORKDIR"' EXIT
    export MOVREL_TEST_FB_SERVER=localhost/3050 MOVREL_TEST_FB_DIR=$FB_WORKDIR
    MOVREL_TEST_FB_PASS=$(cat "$FB_WORKDIR/sysdba.password")
    export MOVREL_TEST_FB_PASS
  else
    rm -rf "$FB_WORKDIR"
    # CI must run the server rows, not skip them.
    if [ "${CI:-}" = true ]; then echo "The Firebird test server did not start." >&2; exit 1; fi
    echo "No Firebird server for the tests: their server rows will skip." >&2
  fi
elif [ -z "${MOVREL_TEST_FB_SERVER:-}" ] && [ "${CI:-}" = true ]; then
  echo "CI runs the database tests against a Firebird server: run as root." >&2
  exit 1
fi

run_mode() {
  local mode=$1; shift
  local dir flags=()
  if [ "$mode" = sanitize ]; then
    dir=${MOVREL_ASAN_BUILD_DIR:-build-asan}
    flags=(-DMOVREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    # intercept_tls_get_addr=0: the leak checker's record of the client library's dynamic TLS
    # comes out garbled with this glibc (a range such as 0x117a3-0x28000128a5 for the main
    # thread); at exit its tracer then reads an unmapped address and aborts the test, or not,
    # depending on where the build folder lies. Without the interception it scans the threads'
    # own TLS as usual and reports no leak in any test.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=0:intercept_tls_get_addr=0}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  else
    dir=${MOVREL_BUILD_DIR:-build}
  fi
  # As root every test that moves into a loopback of its own can: those run beside the others.
  if [ "$(id -u)" -eq 0 ]; then flags+=(-DMOVREL_TESTS_OWN_LOOPBACK=ON); else flags+=(-DMOVREL_TESTS_OWN_LOOPBACK=OFF); fi
  echo "== $mode build in $dir"
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir"
  # Two at a time: tests that may bind UDP 7714/7715 share a CTest resource lock (tests/CMakeLists.txt).
  ctest --test-dir "$dir" --output-on-failure -j2 "$@"
}

for m in "${MODES[@]}"; do
  if [ "$m" = windows ]; then
    packaging/windows/test_wine.sh "$@"
  else
    run_mode "$m" "$@"
  fi
done
