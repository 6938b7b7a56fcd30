#!/usr/bin/env bash
# Starts or stops a Firebird server on loopback for tests that need a second process on a
# database (embedded access lets one process at a time open a file).
#   tools/fb_server.sh start WORKDIR   server listening on 127.0.0.1:3050 only
#   tools/fb_server.sh stop WORKDIR    stops the server this script started (by its PID)
# WORKDIR receives fbguard.pid and sysdba.password (mode 0600, the SYSDBA password; never
# printed). Put test databases in WORKDIR: it is owned by the user firebird, under which the
# server runs, and attach them as localhost:WORKDIR/NAME.FDB.
# Needs root. The server package (firebird3.0-server) is installed on first use through
# scripts/deps.sh, with a random SYSDBA password given to debconf.
set -euo pipefail
ACTION=${1:?"usage: $0 start|stop WORKDIR"}
WORKDIR=${2:?"usage: $0 start|stop WORKDIR"}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PIDFILE=$WORKDIR/fbguard.pid
CONF=/etc/firebird/3.0/firebird.conf
PORT=3050

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }

case "$ACTION" in
start)
  [ "$(id -u)" -eq 0 ] || { echo "$0 start needs root (the server runs as user firebird)" >&2; exit 1; }
  mkdir -p "$WORKDIR"
  PASSFILE=$WORKDIR/sysdba.password
  if ! command -v fbguard >/dev/null && [ ! -x /usr/sbin/fbguard ]; then
    PASSWORD=$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)
    echo "firebird3.0-server shared/firebird/sysdba_password/first_install password $PASSWORD" | debconf-set-selections
    echo "firebird3.0-server shared/firebird/sysdba_password/first_install_again password $PASSWORD" | debconf-set-selections
    (umask 077; printf '%s\n' "$PASSWORD" >"$PASSFILE")
    MOVREL_WITH_FB_SERVER=1 "$ROOT/scripts/deps.sh"
  fi
  if [ ! -s "$PASSFILE" ] && [ -r /etc/firebird/3.0/SYSDBA.password ]; then
    # Debian keeps the password it set up as ISC_PASSWORD=... in this file.
    (umask 077; sed -n 's/^ISC_PASSWORD="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc/firebird/3.0/SYSDBA.password >"$PASSFILE")
  fi
  # Only loopback: the test server must not be reachable from the network.
  if ! grep -Eq '^[[:space:]]*RemoteBindAddress[[:space:]]*=[[:space:]]*127\.0\.0\.1[[:space:]]*$' "$CONF"; then
    sed -i -E 's/^([[:space:]]*RemoteBindAddress[[:space:]]*=)/#\1/' "$CONF"
    printf '\n# Set by movrel tools/fb_server.sh: loopback only\nRemoteBindAddress = 127.0.0.1\n' >>"$CONF"
  fi
  if port_open; then
    echo "Something already listens on 127.0.0.1:$PORT; not started (stop it first)." >&2
    exit 1
  fi
  chown firebird:firebird "$WORKDIR"
  chown firebird:firebird "$PASSFILE" 2>/dev/null || true
  chmod 0600 "$PASSFILE" 2>/dev/null || true
  # The lock folder is shared with embedded users of the same files: group firebird.
  mkdir -p /tmp/firebird && chgrp firebird /tmp/firebird && chmod 0770 /tmp/firebird
  FBGUARD=$(command -v fbguard || echo /usr/sbin/fbguard)
  runuser -u firebird -- "$FBGUARD" -daemon -forever -pidfile "$PIDFILE"
  for _ in $(seq 100); do
    port_open && { echo "Firebird server on 127.0.0.1:$PORT (pid $(cat "$PIDFILE"))"; exit 0; }
    sleep 0.1
  done
  echo "The server did not open port $PORT" >&2
  exit 1
  ;;
stop)
  [ -s "$PIDFILE" ] || { echo "No $PIDFILE: no server started from $WORKDIR" >&2; exit 1; }
  PID=$(cat "$PIDFILE")
  if kill "$PID" 2>/dev/null; then
    for _ in $(seq 100); do
      kill -0 "$PID" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -f "$PIDFILE"
  ;;
*)
  echo "usage: $0 start|stop WORKDIR" >&2
  exit 2
  ;;
esac
