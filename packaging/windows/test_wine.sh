#!/usr/bin/env bash
# The Windows leg of the tests: builds the Windows programs and test executables
# (packaging/windows/build.sh) and runs them through ctest under Wine, in a Wine prefix of
# this run's own and, as root, in a network namespace of its own with only loopback up.
# The suites labelled windows_db load into test.sh's Firebird server on the host's loopback,
# which that namespace cannot reach: they run afterwards, one at a time, outside it (the
# caller holds /tmp/movrel-suite.lock, so no other suite uses the server or UDP 7714/7715).
# Further arguments go to ctest (e.g. -R tst_hex).
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$(date +%s)

echo "== windows build in ${MOVREL_WIN_BUILD_DIR:-build-win}"
packaging/windows/build.sh
BUILD=${MOVREL_WIN_BUILD_DIR:-build-win}

# The Linux build's simulator and download tool, which the comparison runs beside the
# Windows build (already built when the Linux leg ran before).
LINUX_BUILD=${MOVREL_BUILD_DIR:-build}
case $LINUX_BUILD in /*) ;; *) LINUX_BUILD=$PWD/$LINUX_BUILD ;; esac
cmake -S . -B "$LINUX_BUILD" -G Ninja >/dev/null
cmake --build "$LINUX_BUILD" --target controller_sim download_export movrel_8b movrel
cmake -S . -B "$BUILD" -DMOVREL_LINUX_BUILD_DIR="$LINUX_BUILD" >/dev/null
# The installer, which one of the suites installs and uninstalls.
cmake --build "$BUILD" --target movrel_installer

# The Firebird client for Windows, for the loading suites: from its cache, its tarball beside
# the Qt archive, or built from Debian's source (about 10 minutes on two cores). Without it
# those suites skip and say why, and the rest of the leg runs all the same; in CI a client that
# cannot be had fails the leg, since CI must run the loading suites.
echo "== Firebird client for Windows"
fbclient_rc=0
FBCLIENT_LOG=$(mktemp /tmp/movrel-fbclient-build.XXXXXX)
if packaging/windows/build_fbclient.sh >"$FBCLIENT_LOG" 2>&1; then
  echo "fbclient.dll: $(tail -n 1 "$FBCLIENT_LOG")"
  grep -E '^build_fbclient: (cached|unpacking|built)' "$FBCLIENT_LOG" || true
else
  tail -n 20 "$FBCLIENT_LOG" >&2
  echo "The Firebird client for Windows could not be built (above): the loading suites under Wine will skip." >&2
  if [ "${CI:-}" = true ]; then fbclient_rc=1; fi
fi
rm -f "$FBCLIENT_LOG"

PREFIX_DIR=$(mktemp -d /tmp/movrel-wine.XXXXXX)
cleanup() {
  WINEPREFIX=$PREFIX_DIR/prefix wineserver -k 2>/dev/null || true
  rm -rf "$PREFIX_DIR"
}
trap cleanup EXIT
export WINEPREFIX=$PREFIX_DIR/prefix WINEARCH=win64 WINEDEBUG=-all
# No .NET or Gecko installers at first start: the programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

# One wineserver for the whole run (-p: it stays while ctest starts program after program).
run_suites() {
  wineboot -i >/dev/null 2>&1
  wineserver -p
  local rc=0
  ctest --test-dir "$BUILD" --output-on-failure -j2 -LE windows_db "$@" || rc=$?
  wineserver -k 2>/dev/null || true
  return $rc
}
export -f run_suites
export BUILD

rc=0
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
  unshare -n bash -c 'ip link set lo up && run_suites "$@"' run_suites "$@"
else
  echo "Not root: the Wine suites run without a network namespace of their own." >&2
  run_suites "$@"
fi || rc=$?
# The loading suites, on the host's loopback (the prefix is ready from the run above). Its
# services start here, not from a test's first program, which would hand them ctest's output
# pipe: ctest would then wait for them until the test's time-out.
wineboot >/dev/null 2>&1 || true
# Fails, harmlessly, when the server that wineboot started still runs.
wineserver -p || true
ctest --test-dir "$BUILD" --output-on-failure -L windows_db "$@" || rc=$?
wineserver -k 2>/dev/null || true
echo "== windows leg: $(( $(date +%s) - start )) s"
[ $fbclient_rc -eq 0 ] || rc=1
exit $rc
