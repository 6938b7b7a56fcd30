#!/usr/bin/env bash
# Creates the demo database FOLDER/DB/CBASE.FDB (embedded, no server needed): the
# controller, event and key history tables with their indexes, in WIN1251, with a few
# controllers and the key history of the keys the demo controller's memory uses.
#   tools/make_demo_db.sh FOLDER
# The controller 00112233AB01 has the address 7F000001 (127.0.0.1): in IpMode the program
# reaches the simulated controller on loopback. An existing database is left alone.
set -euo pipefail
FOLDER=${1:?"usage: $0 FOLDER"}
DB_DIR=$FOLDER/DB
DB=$DB_DIR/CBASE.FDB
if [ -e "$DB" ]; then
  echo "$DB exists already; not touched." >&2
  exit 1
fi
for tool in isql-fb gfix; do
  command -v "$tool" >/dev/null || { echo "$tool not found (package firebird3.0-utils; run scripts/deps.sh)" >&2; exit 1; }
done
case "$DB" in *"'"*) echo "The folder name must not contain a quote: $DB" >&2; exit 1 ;; esac
mkdir -p "$DB_DIR"

SQL=$(mktemp)
trap 'rm -f "$SQL"' EXIT
{
  cat <<SQL_HEAD
SET SQL DIALECT 3;
CREATE DATABASE '$DB' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;
SQL_HEAD
  grep -v '^--' "$(dirname "$0")/site_schema.sql"
  cat <<SQL_HEAD
INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB01', '7F000001');
INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB02', NULL);
INSERT INTO fb_dvs (id, ip) VALUES ('00112233AB03', 'C0A80105');
SQL_HEAD
  # Keys 000101..000110 handed out before the demo's events (from 12 January 2026); some
  # change hands in February, so the key holder depends on the event's time. id is the key
  # number, uid its "NNN-NNNNN" form (first byte, '-', last two bytes, in decimal).
  for n in $(seq 257 272); do
    uid=$(printf '%03d-%05d' $(( n >> 16 )) $(( n & 0xFFFF )))
    user=$(( n - 256 ))
    echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES ($n, '$uid', '2025-12-01 09:00:00', '$user');"
    if [ $(( n % 4 )) -eq 0 ]; then
      echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES ($n, '$uid', '2026-02-16 08:00:00', '$(( user + 100 ))');"
    fi
  done
  echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES (258, '000-00258', '2026-03-02 12:00:00', NULL);"
  echo "COMMIT;"
} >"$SQL"

isql-fb -q -bail -i "$SQL"
echo "Created $DB"
