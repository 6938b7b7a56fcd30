#!/usr/bin/env bash
# Prepares a program folder for the demo: settings.ini pointing at FOLDER/DB and the demo
# database there, each only when missing (running it again changes nothing).
#   tools/prepare_demo.sh FOLDER
# The password is not written: the program then uses its built-in default, which embedded
# access does not check anyway.
set -euo pipefail
FOLDER=${1:?"usage: $0 FOLDER"}
HERE=$(cd "$(dirname "$0")" && pwd)
FOLDER=$(cd "$FOLDER" && pwd)
if [ ! -e "$FOLDER/settings.ini" ]; then
  (umask 077; printf '[main]\nDB_path=%s/DB\n' "$FOLDER" >"$FOLDER/settings.ini")
fi
if [ ! -e "$FOLDER/DB/CBASE.FDB" ]; then
  "$HERE/make_demo_db.sh" "$FOLDER"
fi
