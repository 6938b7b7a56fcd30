#!/usr/bin/env bash
# Checks the Firebird client for Windows (packaging/windows/build_fbclient.sh) for real: a small
# Windows program (fbclient_probe.cpp) loads fbclient.dll by full path under Wine, attaches to a
# database on the Firebird server on loopback as localhost:/path with lc_ctype WIN1251, adds a
# row to fb_dvs and reads it back; the Linux client then reads the same row from the server.
#
#   tests/windows/fbclient_wine_check.sh [FBCLIENT_PREFIX]
#   tests/windows/fbclient_wine_check.sh --ctest
#
# FBCLIENT_PREFIX defaults to what build_fbclient.sh prints (its cache, or its tarball, or a
# build). The server: the one test.sh started (MOVREL_TEST_FB_SERVER, MOVREL_TEST_FB_DIR,
# MOVREL_TEST_FB_PASS), else one started here with tools/fb_server.sh while holding
# /tmp/movrel-suite.lock (one server user at a time on a machine). Needs root for the server,
# wine and g++-mingw-w64-x86-64-posix.
# --ctest (the suite's run, which holds the lock itself): the test server of test.sh and a
# client from the cache or the tarball only; without either it skips (exit code 77) and says why.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
if [ "${1:-}" = --ctest ]; then
  if [ -z "${MOVREL_TEST_FB_SERVER:-}" ]; then
    echo "SKIP: no Firebird test server (test.sh starts one when run as root)"; exit 77
  fi
  if ! PREFIX=$("$ROOT/packaging/windows/build_fbclient.sh" --no-build | tail -n 1); then
    echo "SKIP: no Firebird client for Windows: run packaging/windows/build_fbclient.sh," \
         "or place its tarball in \${MOVREL_TOOLCHAINS:-<repo>/../shared/toolchains}"
    exit 77
  fi
else
  PREFIX=${1:-$("$ROOT/packaging/windows/build_fbclient.sh" | tail -n 1)}
fi
DLL=$PREFIX/bin/fbclient.dll
[ -f "$DLL" ] || { echo "no fbclient.dll in $PREFIX" >&2; exit 1; }
for tool in x86_64-w64-mingw32-g++-posix wine winepath isql-fb; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

TMP=$(mktemp -d /tmp/movrel-fbwine.XXXXXX)
SERVER_DIR=
cleanup() {
  if [ -n "$SERVER_DIR" ]; then "$ROOT/tools/fb_server.sh" stop "$SERVER_DIR" || true; rm -rf "$SERVER_DIR"; fi
  # Only the wineserver of this private prefix.
  [ -d "$TMP/wine" ] && WINEPREFIX=$TMP/wine wineserver -k 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

echo "== building the probe"
x86_64-w64-mingw32-g++-posix -std=c++17 -O1 -Wall -I"$PREFIX/include" \
  "$ROOT/tests/windows/fbclient_probe.cpp" -o "$TMP/fbclient_probe.exe" -static -lshell32
# The client library goes to its own folder: the probe must load the file it is given.
mkdir -p "$TMP/client"
cp "$DLL" "$TMP/client/fbclient.dll"

if [ -n "${MOVREL_TEST_FB_SERVER:-}" ]; then
  FB_DIR=${MOVREL_TEST_FB_DIR:?}
  (umask 077; printf '%s\n' "${MOVREL_TEST_FB_PASS:?}" >"$TMP/password")
else
  exec 9>/tmp/movrel-suite.lock
  echo "== waiting for /tmp/movrel-suite.lock"
  flock 9
  SERVER_DIR=$(mktemp -d /tmp/movrel-fbserver.XXXXXX)
  "$ROOT/tools/fb_server.sh" start "$SERVER_DIR"
  FB_DIR=$SERVER_DIR
  (umask 077; cp "$SERVER_DIR/sysdba.password" "$TMP/password")
fi
DB=$FB_DIR/wine_probe_$$.fdb
PASS_SQL=$(sed "s/'/''/g" "$TMP/password")

# The password reaches isql through its input, never its command line.
echo "== creating $DB on the server"
printf "CREATE DATABASE 'localhost:%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;
CREATE TABLE fb_dvs (id VARCHAR(12) NOT NULL PRIMARY KEY, ip VARCHAR(8));
INSERT INTO fb_dvs (id, ip) VALUES ('A-0', '0A000001');
COMMIT;\n" "$DB" "$PASS_SQL" | isql-fb -q -bail -ch UTF8
drop_db() { printf "CONNECT 'localhost:%s' USER 'SYSDBA' PASSWORD '%s';\nDROP DATABASE;\n" "$DB" "$PASS_SQL" | isql-fb -q >/dev/null 2>&1 || true; }
trap 'drop_db; cleanup' EXIT

echo "== a private Wine prefix"
# A UTF-8 locale: Wine turns the command line into UTF-16 with it.
export LC_ALL=C.UTF-8 WINEPREFIX=$TMP/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$(date +%s%N)
wine wineboot --init >"$TMP/wineboot.log" 2>&1 || { cat "$TMP/wineboot.log" >&2; exit 1; }
echo "wineboot: $(( ($(date +%s%N) - start) / 1000000 )) ms"

ID='Вход-1'
IP=7F000001
echo "== the probe under Wine"
start=$(date +%s%N)
set +e
wine "$TMP/fbclient_probe.exe" "$(winepath -w "$TMP/client/fbclient.dll")" "localhost:$DB" SYSDBA \
  "$(winepath -w "$TMP/password")" "$ID" "$IP" >"$TMP/probe.out" 2>"$TMP/probe.err"
rc=$?
set -e
echo "probe run: $(( ($(date +%s%N) - start) / 1000000 )) ms, exit code $rc"
tr -d '\r' <"$TMP/probe.out" | sed 's/^/  /'
[ -s "$TMP/probe.err" ] && sed 's/^/  stderr: /' "$TMP/probe.err"

fail=0
expect() {
  if tr -d '\r' <"$TMP/probe.out" | grep -qxF -- "$1"; then echo "ok: $1"; else echo "MISSING: $1"; fail=1; fi
}
[ $rc -eq 0 ] || { echo "the probe failed"; fail=1; }
expect "attached: localhost:$DB"
expect "charset: WIN1251"
expect "protocol: TCPv4"
expect "inserted: id $ID (WIN1251 C2F5EEE42D31), ip $IP"
expect "row: id A-0 (WIN1251 412D30), ip 0A000001"
expect "row: id $ID (WIN1251 C2F5EEE42D31), ip $IP"
expect "detached"
# The server saw a Windows program, let in by SRP.
if tr -d '\r' <"$TMP/probe.out" | grep -qE '^auth method: Srp'; then echo "ok: SRP authentication"; else echo "MISSING: SRP authentication"; fail=1; fi
if tr -d '\r' <"$TMP/probe.out" | grep -qiE '^remote process: [A-Z]:\\.*fbclient_probe\.exe$'; then
  echo "ok: the server names a Windows program"; else echo "MISSING: a Windows remote process"; fail=1; fi

# A wrong password: refused by the server, and the client's own message text for it.
echo "== a wrong password"
(umask 077; printf 'not-%s\n' "$(cat "$TMP/password")" >"$TMP/wrong")
set +e
wine "$TMP/fbclient_probe.exe" "$(winepath -w "$TMP/client/fbclient.dll")" "localhost:$DB" SYSDBA \
  "$(winepath -w "$TMP/wrong")" "X-1" 00000000 >"$TMP/wrong.out" 2>"$TMP/wrong.err"
wrong_rc=$?
set -e
tr -d '\r' <"$TMP/wrong.err" | sed 's/^/  stderr: /'
if [ $wrong_rc -ne 0 ] && tr -d '\r' <"$TMP/wrong.err" | grep -q '^Firebird error: Your user name and password are not defined'; then
  echo "ok: refused with the client's message"; else echo "MISSING: the refusal of a wrong password (exit code $wrong_rc)"; fail=1; fi

# The Linux client reads what the Windows client stored: same text, stored as WIN1251.
echo "== the row through the Linux client"
printf "CONNECT 'localhost:%s' USER 'SYSDBA' PASSWORD '%s';
SET LIST ON;
SELECT id, ip, CAST(id AS VARCHAR(12) CHARACTER SET OCTETS) AS raw FROM fb_dvs WHERE ip = '%s';\n" \
  "$DB" "$PASS_SQL" "$IP" | isql-fb -q -ch UTF8 >"$TMP/linux.out" 2>&1 || true
sed 's/^/  /' "$TMP/linux.out"
grep -qE "^ID +$ID\$" "$TMP/linux.out" && grep -qE '^RAW +C2F5EEE42D31$' "$TMP/linux.out" \
  && echo "ok: Linux reads id $ID, stored as WIN1251" || { echo "MISSING: the row as the Linux client reads it"; fail=1; }

[ $fail -eq 0 ] && echo "PASS" || echo "FAIL"
exit $fail
