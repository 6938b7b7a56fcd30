#!/usr/bin/env bash
# Starts or stops a Firebird server on loopback for tests that need a second process on a
# database (embedded access lets one process at a time open a file).
#   tools/fb_server.sh start WORKDIR   server listening on 127.0.0.1:3050 only
#   tools/fb_server.sh stop WORKDIR    stops the server this script started (by its PID)
# WORKDIR receives fbguard.pid, server.pid and sysdba.password (mode 0600, the SYSDBA
# password; never printed). Put test databases in WORKDIR: it is owned by the user firebird,
# under which the server runs, and attach them as localhost:WORKDIR/NAME.FDB.
# A server that already listens on the port (one that the package's own start-up left
# running) is used when it accepts the password and can create a database in WORKDIR; it is
# then left running by stop, since this script did not start it.
# Needs root. The server package (firebird3.0-server) is installed on first use through
# scripts/deps.sh, with a random SYSDBA password given to debconf.
set -euo pipefail
# The server keeps its lock files in its own folder. A caller's FIREBIRD_LOCK (the program
# and the tests that run its start-up set one private to their user) would point the server,
# which runs as user firebird, at a folder it may not enter.
unset FIREBIRD_LOCK
ACTION=${1:?"usage: $0 start|stop WORKDIR"}
WORKDIR=${2:?"usage: $0 start|stop WORKDIR"}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PIDFILE=$WORKDIR/fbguard.pid
SERVERPIDFILE=$WORKDIR/server.pid
REUSED=$WORKDIR/reused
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
    # The package's own start-up would run a server this script did not start: keep it from
    # starting one during the install (Debian's policy-rc.d), so the one below is ours.
    POLICY=/usr/sbin/policy-rc.d
    if [ ! -e "$POLICY" ]; then
      printf '#!/bin/sh\nexit 101\n' >"$POLICY" && chmod 0755 "$POLICY"
      trap 'rm -f "$POLICY"' EXIT
    fi
    MOVREL_WITH_FB_SERVER=1 "$ROOT/scripts/deps.sh"
    [ "$(trap -p EXIT)" ] && { rm -f "$POLICY"; trap - EXIT; }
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
  chown firebird:firebird "$WORKDIR"
  chown firebird:firebird "$PASSFILE" 2>/dev/null || true
  chmod 0600 "$PASSFILE" 2>/dev/null || true
  if port_open; then
    # The password goes through isql's input, never its command line.
    PROBE=$WORKDIR/probe.fdb
    if printf "CREATE DATABASE 'localhost/%s:%s' USER 'SYSDBA' PASSWORD '%s';\nDROP DATABASE;\n" \
         "$PORT" "$PROBE" "$(sed "s/'/''/g" "$PASSFILE")" | isql-fb -q -bail >/dev/null 2>&1; then
      touch "$REUSED"
      echo "Firebird server already running on 127.0.0.1:$PORT; using it (it will not be stopped)"
      exit 0
    fi
    rm -f "$PROBE"
    echo "Something already listens on 127.0.0.1:$PORT and does not take the SYSDBA password; not started." >&2
    exit 1
  fi
  rm -f "$REUSED"
  # The lock folder is shared with embedded users of the same files: group firebird.
  mkdir -p /tmp/firebird && chgrp firebird /tmp/firebird && chmod 0770 /tmp/firebird
  FBGUARD=$(command -v fbguard || echo /usr/sbin/fbguard)
  rm -f "$SERVERPIDFILE" "$PIDFILE"
  # fbguard writes the PID of the server process it runs; the guard is that process's parent.
  runuser -u firebird -- "$FBGUARD" -daemon -forever -pidfile "$SERVERPIDFILE"
  for _ in $(seq 100); do
    if port_open && [ -s "$SERVERPIDFILE" ]; then
      SPID=$(cat "$SERVERPIDFILE")
      GPID=$(ps -o ppid= -p "$SPID" | tr -d ' ')
      [ "$(ps -o comm= -p "$GPID")" = fbguard ] && echo "$GPID" >"$PIDFILE"
      echo "Firebird server on 127.0.0.1:$PORT (server pid $SPID, fbguard pid ${GPID:-?})"
      exit 0
    fi
    sleep 0.1
  done
  echo "The server did not open port $PORT" >&2
  exit 1
  ;;
stop)
  if [ -e "$REUSED" ]; then
    rm -f "$REUSED"
    exit 0
  fi
  [ -s "$PIDFILE" ] || [ -s "$SERVERPIDFILE" ] || { echo "No $PIDFILE: no server started from $WORKDIR" >&2; exit 1; }
  stop_pid() {
    local pid=$1
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || return 0
      # A stopped guard stays a zombie until its parent reaps it: that is stopped too.
      [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" = Z ] && return 0
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  }
  # The guard first, so that it does not start the server again.
  [ -s "$PIDFILE" ] && stop_pid "$(cat "$PIDFILE")"
  [ -s "$SERVERPIDFILE" ] && stop_pid "$(cat "$SERVERPIDFILE")"
  rm -f "$PIDFILE" "$SERVERPIDFILE"
  ;;
*)
  echo "usage: $0 start|stop WORKDIR" >&2
  exit 2
  ;;
esac
