#!/usr/bin/env bash
# The Windows programs loading into the site's Firebird server, under Wine, beside the Linux
# programs on the same server and the same controller. Run by ctest in the Wine leg
# (tests/windows/CMakeLists.txt), outside the leg's private network namespace: the server is
# test.sh's on the host's 127.0.0.1:3050.
#  1. start-up of movrel_8b.exe with "fbclient.dll" beside the program, of movrel.exe with it
#     under the Firebird root written into the registry (Firebird Server\Instances); both
#     connect to localhost:/path with DB_pass and read their controller from fb_dvs;
#  2. a collection (download by UDP from the Linux controller simulator, then the loading run)
#     by each Windows program and by its Linux twin into databases of their own: fb_evn must
#     hold the same rows, in both key variants;
#  3. the Windows program's second run stores nothing and counts every event a duplicate;
#  4. while another workstation's attachment (the Linux client) claims the controller, the
#     Windows program refuses to load it and stores nothing; and while the Windows program holds
#     the claim in the middle of a load, the Linux program refuses, and the Windows load then
#     stores each event once.
# Prints each run's time: the Windows build under Wine against the Linux build.
# usage: wine_dbload.sh LINUX_BUILD_DIR WINDOWS_STAGE_DIR
# Skips (exit code 77), saying why, without the test server or without a Firebird client for
# Windows (packaging/windows/build_fbclient.sh, which test.sh --windows runs first).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
linux=$1
stage=$2
EVENTS=${MOVREL_WINE_DBLOAD_EVENTS:-20000}
MAC=00112233AB01

if [ -z "${MOVREL_TEST_FB_SERVER:-}" ]; then
  echo "SKIP: no Firebird test server (test.sh starts one when run as root)"; exit 77
fi
if ! FBCLIENT=$("$ROOT/packaging/windows/build_fbclient.sh" --no-build 2>/dev/null | tail -n 1) \
   || [ ! -f "$FBCLIENT/bin/fbclient.dll" ]; then
  echo "SKIP: no Firebird client for Windows: packaging/windows/build_fbclient.sh did not build one" \
       "(see its output earlier in the Windows leg)"
  exit 77
fi
for f in "$linux/tools/controller_sim" "$linux/movrel_8b" "$linux/movrel" "$stage/movrel_8b.exe" "$stage/movrel.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done
FB_DIR=${MOVREL_TEST_FB_DIR:?}

# In the prefix's C:, not in /tmp: Wine shows the sticky /tmp as a folder everyone may change,
# and the Windows programs refuse a site folder or a fbclient.dll below one.
work=$(mktemp -d "${WINEPREFIX:-$HOME/.wine}/drive_c/movrel-wine-dbload.XXXXXX")
dbroot=$FB_DIR/wine_dbload.$$
sim_pid=
holder_pid=
REGKEY='HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances'
cleanup() {
  if [ -n "$holder_pid" ]; then exec 7>&- || true; kill -CONT "$holder_pid" 2>/dev/null || true; kill "$holder_pid" 2>/dev/null || true; wait "$holder_pid" 2>/dev/null || true; fi
  if [ -n "${fwd_pid:-}" ]; then kill "$fwd_pid" 2>/dev/null || true; fi
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  wine reg delete "$REGKEY" /f /reg:64 >/dev/null 2>&1 || true
  for d in "$dbroot"/*/; do [ -d "$d" ] && drop_db "${d%/}"; done 2>/dev/null || true
  rm -rf "$work" "$dbroot"
}
trap cleanup EXIT
(umask 077; printf '%s' "${MOVREL_TEST_FB_PASS:?}" >"$work/password")
PASS_SQL=$(sed "s/'/''/g" "$work/password")

# SQL through the Linux client; the password reaches isql through its input only.
sql() { # FOLDER (holding CBASE.FDB on the server), SQL on stdin
  { printf "CONNECT 'localhost:%s/CBASE.FDB' USER 'SYSDBA' PASSWORD '%s';\n" "$1" "$PASS_SQL"; cat; } |
    isql-fb -q -bail -ch UTF8
}
drop_db() { echo "DROP DATABASE;" | sql "$1" >/dev/null 2>&1 || true; }

# A site database on the server: the schema, the controller on 127.0.0.1 and the key history
# of the keys the simulator's memory uses (some change hands on its second day).
make_db() { # NAME -> prints the folder
  local dir=$dbroot/$1
  mkdir -p "$dir"
  chown firebird:firebird "$dbroot" "$dir"
  {
    printf "CREATE DATABASE 'localhost:%s/CBASE.FDB' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n" "$dir" "$PASS_SQL"
    grep -v '^--' "$ROOT/tools/site_schema.sql"
    echo "INSERT INTO fb_dvs (id, ip) VALUES ('$MAC', '7F000001');"
    for n in $(seq 257 272); do
      uid=$(printf '%03d-%05d' $(( n >> 16 )) $(( n & 0xFFFF )))
      echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES ($n, '$uid', '2025-12-01 09:00:00', '$(( n - 256 ))');"
      [ $(( n % 4 )) -ne 0 ] || echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES ($n, '$uid', '2026-01-02 12:00:00', '$(( n - 156 ))');"
    done
    echo "COMMIT;"
  } | isql-fb -q -bail -ch UTF8 >/dev/null
  # Forced writes off, as on the bench: the figures are then the programs', not the disk's.
  ISC_USER=SYSDBA ISC_PASSWORD=$(cat "$work/password") gfix -write async "localhost:$dir/CBASE.FDB"
  echo "$dir"
}

# fb_evn as text, one sorted line per row, every column.
rows_of() {
  printf "SET HEADING OFF;\nSELECT dt, '|', dvs, '|', evn, '|', evnh, '|', uid, '|', idh, '|', usr, '|', ekey, '|', ekeyh FROM fb_evn;\n" |
    sql "$1" | sed -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//' | grep -v '^$' | LC_ALL=C sort
}
count_of() { printf "SET HEADING OFF;\nSELECT COUNT(*) FROM fb_evn;\n" | sql "$1" | tr -d ' \n'; }

site_of() { # NAME DB_FOLDER -> a site folder with settings.ini
  local site=$work/site-$1
  mkdir -p "$site"; chmod 700 "$site"
  (umask 077; printf '[main]\r\ninterface=\r\nDB_path=localhost:%s\r\nDB_pass=%s\r\n' "$2" "$(cat "$work/password")" >"$site/settings.ini")
  echo "$site"
}

ms() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }
# One collection: PROGRAM SITE OUT; prints its JSON line, its time goes to $work/last_ms.
collect() {
  local program=$1 site=$2 out=$3 t rc=0
  t=$(date +%s%N)
  case $program in
    *.exe) wine "$program" --collect --json --site "$(winepath -w "$site")" >"$out" 2>"$out.err" || rc=$? ;;
    *) "$program" --collect --json --site "$site" >"$out" 2>"$out.err" || rc=$? ;;
  esac
  ms "$t" >"$work/last_ms"
  tr -d '\r' <"$out" >"$out.txt"
  echo "  $(basename "$program") exit $rc, $(cat "$work/last_ms") ms: $(cat "$out.txt")"
  [ -s "$out.err" ] && tr -d '\r' <"$out.err" | grep -v $'^\r*\e\\[K' | tail -n 5 | sed 's/^/    stderr: /' || true
  return 0
}
field() { # FILE NAME -> the JSON value (numbers and true/false)
  sed -n "s/.*\"$2\":\([^,}]*\).*/\1/p" "$1" | head -n 1
}

fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; fail=1; }

# The controller: one memory for every run, by UDP on the host's loopback.
"$linux/tools/controller_sim" --generate "full:$EVENTS" --seed 29 --ready-file "$work/ready" --log "$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done
[ -e "$work/ready" ] || { echo "the simulator did not come up" >&2; exit 1; }

# The Windows programs: movrel_8b.exe in a program folder of its own with fbclient.dll beside
# it; movrel.exe in the staged folder, which has none, so only the registry's root finds it.
beside=$work/program-beside
cp -r "$stage" "$beside"
cp "$FBCLIENT/bin/fbclient.dll" "$beside/"
[ ! -e "$stage/fbclient.dll" ] || { echo "the staged folder holds fbclient.dll: the registry row would prove nothing" >&2; exit 1; }
fbroot=$work/Firebird_3_0
mkdir -p "$fbroot"
cp "$FBCLIENT/bin/fbclient.dll" "$fbroot/"
wine reg add "$REGKEY" /v DefaultInstance /t REG_SZ /d "$(winepath -w "$fbroot")\\" /f /reg:64 >/dev/null

declare -A took
for variant in 8b 6b; do
  if [ $variant = 8b ]; then
    win_program=$beside/movrel_8b.exe; lin_program=$linux/movrel_8b; how="fbclient.dll beside the program"
  else
    win_program=$stage/movrel.exe; lin_program=$linux/movrel; how="fbclient.dll under the registry's Firebird root"
  fi
  echo "== $variant key variant: $(basename "$win_program") ($how) and $(basename "$lin_program")"
  wdb=$(make_db "win$variant"); ldb=$(make_db "linux$variant")
  wsite=$(site_of "win$variant" "$wdb"); lsite=$(site_of "linux$variant" "$ldb")

  collect "$win_program" "$wsite" "$work/win$variant.1"; took[win$variant.1]=$(cat "$work/last_ms")
  collect "$lin_program" "$lsite" "$work/linux$variant.1"; took[linux$variant.1]=$(cat "$work/last_ms")
  for side in win linux; do
    f=$work/$side$variant.1.txt
    if [ "$(field "$f" ok)" = true ] && [ "$(field "$f" events)" = "$EVENTS" ] && [ "$(field "$f" loaded)" = "$EVENTS" ] \
       && [ "$(field "$f" duplicates)" = 0 ]; then
      ok "$side: connected, read $MAC from fb_dvs, downloaded and loaded $EVENTS events"
    else
      bad "$side: the first run did not load $EVENTS events"
    fi
  done
  rows_of "$wdb" >"$work/rows-win$variant"; rows_of "$ldb" >"$work/rows-linux$variant"
  if [ "$(wc -l <"$work/rows-win$variant")" -eq "$EVENTS" ] && cmp -s "$work/rows-win$variant" "$work/rows-linux$variant"; then
    ok "fb_evn: the same $EVENTS rows from Windows and Linux"
  else
    bad "fb_evn differs (Windows $(wc -l <"$work/rows-win$variant") rows, Linux $(wc -l <"$work/rows-linux$variant"))"
    diff "$work/rows-linux$variant" "$work/rows-win$variant" | head -n 10 || true
  fi
  # A column the key variants fill differently must be filled as this variant fills it.
  if [ $variant = 8b ]; then
    grep -q '| 0000000000000[0-9A-F]\{3\}$' "$work/rows-win$variant" && ok "ekeyh filled (8-byte keys)" || bad "no ekeyh in the 8-byte variant"
  else
    grep -q '| <null>$' "$work/rows-win$variant" && ok "ekeyh empty (6-byte keys)" || bad "ekeyh filled in the 6-byte variant"
  fi

  # The second run: nothing new, every event a duplicate.
  collect "$win_program" "$wsite" "$work/win$variant.2"; took[win$variant.2]=$(cat "$work/last_ms")
  collect "$lin_program" "$lsite" "$work/linux$variant.2"; took[linux$variant.2]=$(cat "$work/last_ms")
  f=$work/win$variant.2.txt
  if [ "$(field "$f" ok)" = true ] && [ "$(field "$f" loaded)" = 0 ] && [ "$(field "$f" duplicates)" = "$EVENTS" ] \
     && [ "$(count_of "$wdb")" = "$EVENTS" ]; then
    ok "rerun: 0 loaded, $EVENTS duplicates, fb_evn still $EVENTS rows"
  else
    bad "rerun: $(cat "$f")"
  fi
done

# Another workstation loading the same controller: its attachment (the Linux client) holds the
# claim; the Windows program must see it through the server and store nothing.
echo "== the load claim: another workstation holds $MAC"
cdb=$(make_db claim)
csite=$(site_of claim "$cdb")
mkfifo "$work/holder.in"
isql-fb -q -ch UTF8 <"$work/holder.in" >"$work/holder.out" 2>&1 &
holder_pid=$!
exec 7>"$work/holder.in"
printf "CONNECT 'localhost:%s/CBASE.FDB' USER 'SYSDBA' PASSWORD '%s';\nSELECT RDB\$SET_CONTEXT('USER_SESSION', 'MOVREL_LOAD', '%s') FROM RDB\$DATABASE;\nCOMMIT;\n" \
  "$cdb" "$PASS_SQL" "$MAC" >&7
claimed=
for _ in $(seq 100); do
  n=$(printf "SET HEADING OFF;\nSELECT COUNT(*) FROM MON\$CONTEXT_VARIABLES WHERE MON\$VARIABLE_NAME = 'MOVREL_LOAD';\n" | sql "$cdb" | tr -d ' \n')
  [ "$n" = 1 ] && { claimed=1; break; }
  sleep 0.1
done
[ -n "$claimed" ] || { echo "the other workstation's claim did not show" >&2; exit 1; }
collect "$stage/movrel.exe" "$csite" "$work/claim.1"
f=$work/claim.1.txt
if [ "$(field "$f" ok)" = false ] && [ "$(field "$f" loaded)" = 0 ] && [ "$(count_of "$cdb")" = 0 ]; then
  ok "refused while claimed elsewhere, nothing stored"
else
  bad "claimed elsewhere: $(cat "$f"), fb_evn $(count_of "$cdb") rows"
fi
echo "QUIT;" >&7
exec 7>&-
wait "$holder_pid" 2>/dev/null || true
holder_pid=
collect "$stage/movrel.exe" "$csite" "$work/claim.2"
[ "$(field "$work/claim.2.txt" loaded)" = "$EVENTS" ] && ok "loads once the other workstation has detached" \
  || bad "after the claim ended: $(cat "$work/claim.2.txt")"

# And the other way round: the Windows program holds the claim in the middle of its load
# (stopped there), and the Linux program on another workstation refuses the controller.
echo "== the load claim: the Windows program holds $MAC, the Linux program comes second"
wdb2=$(make_db claimwin)
wsite2=$(site_of claimwin "$wdb2"); lsite2=$(site_of claimlinux "$wdb2")
wine "$stage/movrel.exe" --collect --json --site "$(winepath -w "$wsite2")" >"$work/claimwin.out" 2>"$work/claimwin.err" &
holder_pid=$!
claimed=
for _ in $(seq 1200); do
  n=$(printf "SET HEADING OFF;\nSELECT COUNT(*) FROM MON\$CONTEXT_VARIABLES v JOIN MON\$ATTACHMENTS a ON a.MON\$ATTACHMENT_ID = v.MON\$ATTACHMENT_ID WHERE v.MON\$VARIABLE_NAME = 'MOVREL_LOAD' AND v.MON\$VARIABLE_VALUE = '%s' AND LOWER(a.MON\$REMOTE_PROCESS) LIKE '%%movrel.exe';\n" "$MAC" |
      sql "$wdb2" | tr -d ' \n')
  [ "$n" = 1 ] && { claimed=1; break; }
  kill -0 "$holder_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -n "$claimed" ]; then
  kill -STOP "$holder_pid"
  before=$(count_of "$wdb2")
  # The other workstation: the Linux program in a network namespace of its own (this host's
  # UDP 7714 is the stopped Windows program's), with a simulator of the same memory on its
  # loopback and the server reached through a forwarder over a socket file in this run's
  # private folder.
  socat UNIX-LISTEN:"$work/fb.sock",fork TCP:127.0.0.1:3050 &
  fwd_pid=$!
  unshare -n bash -c '
    ip link set lo up
    socat TCP-LISTEN:3050,bind=127.0.0.1,fork,reuseaddr UNIX-CONNECT:"$1/fb.sock" & fwd=$!
    "$2/tools/controller_sim" --generate "full:$3" --seed 29 --ready-file "$1/ready2" --log "$1/sim2.log" & sim=$!
    for _ in $(seq 100); do [ -e "$1/ready2" ] && break; sleep 0.1; done
    "$2/movrel" --collect --json --site "$4" >"$1/claimlinux" 2>"$1/claimlinux.err"
    kill $fwd $sim; wait 2>/dev/null
    exit 0' ns "$work" "$linux" "$EVENTS" "$lsite2" || true
  kill "$fwd_pid" 2>/dev/null || true; wait "$fwd_pid" 2>/dev/null || true
  tr -d '\r' <"$work/claimlinux" >"$work/claimlinux.txt"
  echo "  movrel (other workstation): $(cat "$work/claimlinux.txt") $(tail -n 2 "$work/claimlinux.err" | tr '\n' ' ')"
  f=$work/claimlinux.txt
  if [ "$(field "$f" ok)" = false ] && [ "$(field "$f" events)" = "$EVENTS" ] && [ "$(field "$f" loaded)" = 0 ] \
     && [ "$(count_of "$wdb2")" = "$before" ]; then
    ok "Linux refused while the Windows program held the claim (fb_evn stayed at $before rows)"
  else
    bad "Linux beside a Windows claim: fb_evn $before -> $(count_of "$wdb2") rows"
  fi
  kill -CONT "$holder_pid"
else
  bad "the Windows program's claim did not show in MON\$CONTEXT_VARIABLES"
fi
wait "$holder_pid" || true
holder_pid=
tr -d '\r' <"$work/claimwin.out" >"$work/claimwin.txt"
if [ "$(field "$work/claimwin.txt" loaded)" = "$EVENTS" ] && [ "$(count_of "$wdb2")" = "$EVENTS" ]; then
  ok "the Windows program's load went on and stored each event once ($EVENTS rows)"
else
  bad "the Windows program after the Linux refusal: $(cat "$work/claimwin.txt"), fb_evn $(count_of "$wdb2") rows"
fi

echo "== figures ($EVENTS events, collection = download by UDP + load into the server, ms)"
printf '%-8s %-22s %10s %10s\n' variant run Windows/Wine Linux
for variant in 8b 6b; do
  printf '%-8s %-22s %10s %10s\n' "$variant" "fresh load" "${took[win$variant.1]}" "${took[linux$variant.1]}"
  printf '%-8s %-22s %10s %10s\n' "$variant" "reload (all duplicates)" "${took[win$variant.2]}" "${took[linux$variant.2]}"
done
[ $fail -eq 0 ] && echo "PASS" || echo "FAIL"
exit $fail
