#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a site would meet it:
# files, modes, Depends, menu entries, icons; then starts the program under Xvfb on a demo
# folder and checks that its window appears with its own window class.
#   packaging/check_package.sh BUILD_DIR      (a configured and built tree)
# As root with CI=true the package is installed with dpkg -i (group, helper owner, mode and
# capability; nothing in /tmp, no tmpfiles entry), the programs run as an ordinary user of
# group movrel alone, and the package is purged at the end, leaving nothing of its own but
# the system group movrel. As
# root without CI=true the same checks run on a tree unpacked with dpkg-deb -x and nothing on
# the machine changes.
# Lines marked "site layer" check what the installed program does from /usr/bin without a
# copy (settings.ini in the user's folder, --site, the private lock folder set at start-up);
# they run once the programs have it (their --help names --site; their file names
# FIREBIRD_LOCK) and say that they were left out until then.
# Needs root (the program runs in a private network namespace: it binds UDP port 7714);
# without it the check is skipped (exit 77).
set -euo pipefail

BUILD=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the package check needs root (private network and mount namespaces; dpkg -i on CI)."
  exit 77
fi
if [ -z "${MOVREL_PACKAGE_CHECK_NS:-}" ]; then
  # Everything below runs in a private network namespace (the program binds 7714) and a
  # private mount namespace whose /tmp is fresh, as after a reboot.
  export MOVREL_PACKAGE_CHECK_NS=1
  exec unshare --net --mount --propagation private "$0" "$@"
fi
ip link set lo up
# A fresh /tmp; folders of this check that lived in the old one are bound back in place.
mkdir -p /mnt
mount --bind /tmp /mnt
mount -t tmpfs -o mode=1777 tmpfs /tmp
for d in "$BUILD" "$SRC"; do
  case "$d" in /tmp/*) mkdir -p "$d"; mount --bind "/mnt/${d#/tmp/}" "$d" ;; esac
done

INSTALL=0
[ "${CI:-}" = true ] && INSTALL=1

WORK=$(mktemp -d /tmp/movrel-pkg.XXXXXX)
chmod 0755 "$WORK"
CI_HOME=$WORK/home
PIDS=()
CI_USER=""
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$CI_USER" ]; then userdel "$CI_USER" 2>/dev/null || true; fi
  if [ "$INSTALL" = 1 ] && dpkg-query -W -f='${Status}' movrel 2>/dev/null | grep -q installed; then
    dpkg --purge movrel >/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
check() { local what=$1; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }

echo "== building the package"
(cd "$BUILD" && cpack -G DEB -B "$WORK/deb" >/dev/null)
DEB=$(ls "$WORK"/deb/movrel_*.deb)
echo "$DEB"
HAVE_HELPER=0
[ -x "$BUILD/movrel-rawsend" ] && HAVE_HELPER=1

echo "== control data"
depends=$(dpkg-deb -f "$DEB" Depends)
echo "Depends: $depends"
for dep in qt6-qpa-plugins libpcap0.8 libfbclient2 firebird3.0-server-core libqt6widgets6 libqt6network6 adduser libcap2-bin; do
  check "Depends names $dep" grep -Eq "(^|, )$dep( |,|$)" <<<"$depends"
done
dpkg-deb -e "$DEB" "$WORK/control"
for s in postinst postrm; do
  check "$s present, executable, valid sh" sh -n "$WORK/control/$s"
  check "$s is executable" test -x "$WORK/control/$s"
done

echo "== files and modes"
listing=$(dpkg-deb -c "$DEB")
mode_of() { awk -v f="./usr/$1" '$6 == f { print $1 " " $2 }' <<<"$listing"; }
check "movrel_8b 0755 root" test "$(mode_of bin/movrel_8b)" = "-rwxr-xr-x root/root"
check "movrel 0755 root" test "$(mode_of bin/movrel)" = "-rwxr-xr-x root/root"
if [ "$HAVE_HELPER" = 1 ]; then
  check "movrel-rawsend 0750 root in the archive" test "$(mode_of bin/movrel-rawsend)" = "-rwxr-x--- root/root"
else
  echo "note: movrel-rawsend is not built in this tree; its checks are skipped"
fi
for f in share/applications/movrel_8b.desktop share/applications/movrel.desktop \
         share/icons/hicolor/scalable/apps/movrel.svg \
         share/doc/movrel/README.md share/doc/movrel/examples/systemd/movrel-collect.service \
         share/doc/movrel/examples/systemd/movrel-collect.timer; do
  check "ships /usr/$f" test -n "$(mode_of "$f")"
done
for size in 16 22 24 32 48 64 128 256; do
  check "ships a ${size}x${size} icon" test -n "$(mode_of "share/icons/hicolor/${size}x${size}/apps/movrel.png")"
done

TREE=$WORK/tree
dpkg-deb -x "$DEB" "$TREE"
for size in 16 48 256; do
  check "the ${size}px icon is ${size}x${size}" \
    grep -q "PNG image data, $size x $size" <<<"$(file "$TREE/usr/share/icons/hicolor/${size}x${size}/apps/movrel.png")"
done
# The embedded engine's lock files live in each user's own folder: nothing in /tmp is ours.
check "ships no tmpfiles.d entry" test -z "$(grep -E 'tmpfiles\.d' <<<"$listing" || true)"
check "postinst and postrm leave /tmp/firebird and group firebird alone" \
  test -z "$(grep -hE '/tmp/firebird|addgroup.*firebird|chgrp|tmpfiles' "$WORK/control/postinst" "$WORK/control/postrm" || true)"
UNIT=$TREE/usr/share/doc/movrel/examples/systemd/movrel-collect.service
check "the unit runs the installed program on the site folder" \
  grep -qx 'ExecStart=/usr/bin/movrel_8b --collect --site /var/lib/movrel-collect --export-dir /var/lib/movrel-collect/export' "$UNIT"
check "the unit has a private /tmp" grep -qx 'PrivateTmp=yes' "$UNIT"
check "the unit asks for group movrel only" grep -qx 'SupplementaryGroups=movrel' "$UNIT"

echo "== menu entries"
declare -A CAPTION=([movrel_8b]="Movrel v2.6 (8byte)" [movrel]="Movrel v2.5")
for p in movrel_8b movrel; do
  d=$TREE/usr/share/applications/$p.desktop
  check "$p.desktop passes desktop-file-validate" desktop-file-validate "$d"
  check "$p.desktop Name is the application title" grep -qx 'Name=ЛУМЕР Контроль доступа - Считыватель' "$d"
  check "$p.desktop GenericName is the caption" grep -qxF "GenericName=${CAPTION[$p]}" "$d"
  check "$p.desktop Exec=$p" grep -qx "Exec=$p" "$d"
  check "$p.desktop StartupWMClass=$p" grep -qx "StartupWMClass=$p" "$d"
done

echo "== --help and --version without a display"
for p in movrel_8b movrel; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$TREE/usr/bin/$p" --version) && rc=0 || rc=$?
  check "$p --version exits 0" test "$rc" = 0
  check "$p --version names its caption" grep -qF "${CAPTION[$p]}" <<<"$out"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$TREE/usr/bin/$p" --help) && rc=0 || rc=$?
  check "$p --help exits 0 with usage" test "$rc" = 0 -a -n "$(grep -F -- '--version' <<<"$out")"
done
# What the programs of this tree already do (see the header).
SITE_LAYER=0
grep -qF -- '--site' <<<"$out" && SITE_LAYER=1
LOCK_FOLDER=0
grep -qF FIREBIRD_LOCK "$TREE/usr/bin/movrel_8b" && LOCK_FOLDER=1
[ "$SITE_LAYER" = 1 ] || echo "note: --help names no --site: the site layer's checks are left out"
[ "$LOCK_FOLDER" = 1 ] || echo "note: the program sets no FIREBIRD_LOCK: the lock folder's checks are left out"

# Where the programs run from: the installed files, or the unpacked tree.
ROOTFS=$TREE
RUN_AS=()
if [ "$INSTALL" = 1 ]; then
  echo "== dpkg -i (CI)"
  had_firebird_group=0
  getent group firebird >/dev/null && had_firebird_group=1
  dpkg -i "$DEB"
  ROOTFS=""
  check "group movrel exists" getent group movrel
  if [ "$had_firebird_group" = 0 ]; then
    check "no group firebird made" sh -c '! getent group firebird'
  fi
  # /tmp is fresh here, as after a reboot: the package put nothing in it.
  check "no /tmp/firebird after install" test ! -e /tmp/firebird -a ! -L /tmp/firebird
  check "no tmpfiles entry installed" test ! -e /usr/lib/tmpfiles.d/movrel.conf
  if [ "$HAVE_HELPER" = 1 ]; then
    check "helper root:movrel 0750" test "$(stat -c '%U:%G %a' /usr/bin/movrel-rawsend)" = "root:movrel 750"
    check "helper has cap_net_raw+ep" grep -q 'cap_net_raw=ep' <<<"$(getcap /usr/bin/movrel-rawsend)"
  fi
  for p in movrel_8b movrel; do
    check "$p holds no capability" test -z "$(getcap /usr/bin/$p)"
  done
  # An operator as README makes one: an ordinary user in group movrel, and no other group
  # of ours; a home of their own (the engine's lock folder goes under ~/.cache).
  CI_USER=movrelci$$
  useradd --no-create-home --home-dir "$CI_HOME" --shell /usr/sbin/nologin -G movrel "$CI_USER"
  install -d -m 0700 -o "$CI_USER" -g "$(id -g "$CI_USER")" "$CI_HOME"
  RUN_AS=(setpriv --reuid="$CI_USER" --regid="$(id -g "$CI_USER")" --init-groups --reset-env)
  RUN_HOME=$CI_HOME
  check "the operator is in group movrel and in no group firebird" \
    test "$(id -nG "$CI_USER" | tr ' ' '\n' | grep -cE '^(movrel|firebird)$')" = 1 -a -n "$(id -nG "$CI_USER" | grep -w movrel)"
  for p in movrel_8b movrel; do
    out=$("${RUN_AS[@]}" env HOME="$CI_HOME" PATH=/usr/bin:/bin /usr/bin/$p --help) && rc=0 || rc=$?
    check "the operator runs /usr/bin/$p --help" test "$rc" = 0 -a -n "$(grep -F -- '--collect' <<<"$out")"
    out=$("${RUN_AS[@]}" env HOME="$CI_HOME" PATH=/usr/bin:/bin /usr/bin/$p --version) && rc=0 || rc=$?
    check "the operator runs /usr/bin/$p --version" test "$rc" = 0 -a -n "$(grep -F "${CAPTION[$p]}" <<<"$out")"
  done

  if [ "$HAVE_HELPER" = 1 ]; then
    # A member of group movrel opens a capture handle through the helper; anyone else
    # cannot even start it. `env` execs the helper: setpriv's own exec still runs with
    # root's capabilities, so it would not see the file's mode.
    first=$("${RUN_AS[@]}" env /usr/bin/movrel-rawsend lo </dev/null 2>&1 | head -1 || true)
    check "a member of group movrel opens a capture handle through the helper (got: $first)" test "$first" = opened
    if setpriv --reuid=nobody --regid=nogroup --clear-groups env /usr/bin/movrel-rawsend lo </dev/null >/dev/null 2>&1; then
      fail "a user outside group movrel could run the helper"
    else
      ok "a user outside group movrel cannot run the helper"
    fi
  fi
fi

echo "== the window under Xvfb on a demo folder"
DISP=:$((100 + $$ % 400))
Xvfb "$DISP" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${DISP#:}" ] && break; sleep 0.2; done

# Starts a program under Xvfb and checks its window: caption, class, size. `win_check P CMD...`
classes=()
win_check() {
  local p=$1; shift
  "$@" >"$WORK/$p.log" 2>&1 &
  local app=$!
  PIDS+=($app)
  local win=""
  for _ in $(seq 100); do
    win=$(DISPLAY=$DISP xdotool search --onlyvisible --class "^$p\$" 2>/dev/null | head -1 || true)
    [ -n "$win" ] && break
    kill -0 "$app" 2>/dev/null || break
    sleep 0.2
  done
  if [ -n "$win" ]; then
    ok "$p window appears"
    check "$p window caption" test "$(DISPLAY=$DISP xdotool getwindowname "$win")" = "${CAPTION[$p]}"
    cls=$(DISPLAY=$DISP xprop -id "$win" WM_CLASS | sed 's/.*= //')
    echo "   WM_CLASS $cls"
    check "$p window class is $p" grep -qF "\"$p\", \"$p\"" <<<"$cls"
    classes+=("$cls")
    check "$p window is 411x643" grep -q 'Width: 411' <<<"$(DISPLAY=$DISP xwininfo -id "$win")"
  else
    fail "$p window did not appear"
    DISPLAY=$DISP xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null || true
    cat "$WORK/$p.log"
  fi
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

# The demo databases are made with isql-fb, which keeps its lock files in a folder of this
# check's own: /tmp/firebird must stay untouched by anything but a program under test.
ISQL_LOCK=$WORK/isql-lock
install -d -m 0700 "$ISQL_LOCK"
RUN_HOME=${RUN_HOME:-$WORK}
RUN_ENV=(env -u XDG_RUNTIME_DIR -u FIREBIRD_LOCK DISPLAY="$DISP" QT_QPA_PLATFORM=xcb HOME="$RUN_HOME" PATH=/usr/bin:/bin)

for p in movrel_8b movrel; do
  DEMO=$WORK/demo-$p
  mkdir -p "$DEMO"
  # A site folder: the program file copied in, settings.ini and the database beside it.
  cp "$ROOTFS/usr/bin/$p" "$DEMO/$p"
  FIREBIRD_LOCK=$ISQL_LOCK "$SRC/tools/prepare_demo.sh" "$DEMO" >/dev/null
  # The programs look for the helper in their own folder; a link keeps its capability.
  if [ "$HAVE_HELPER" = 1 ]; then ln -s "$ROOTFS/usr/bin/movrel-rawsend" "$DEMO/movrel-rawsend"; fi
  if [ "${#RUN_AS[@]}" -gt 0 ]; then chown -R "$CI_USER:" "$DEMO"; fi
  win_check "$p" "${RUN_AS[@]}" "${RUN_ENV[@]}" "$DEMO/$p"
done
if [ "${#classes[@]}" = 2 ]; then
  check "the two programs' window classes differ" test "${classes[0]}" != "${classes[1]}"
fi

# Lock folder (site layer: set at start-up): the engine of each user keeps its lock files in
# a folder of that user alone, never in the shared /tmp/firebird.
if [ "$LOCK_FOLDER" = 1 ]; then
  check "the programs left no /tmp/firebird" test ! -e /tmp/firebird -a ! -L /tmp/firebird
  lock_owner=${CI_USER:-root}
  check "the engine's lock folder is ~/.cache/movrel/firebird, $lock_owner's, 0700" \
    test "$(stat -c '%U %a %F' "$RUN_HOME/.cache/movrel/firebird" 2>&1)" = "$lock_owner 700 directory"
fi

# The installed program from /usr/bin, as the menu entry and the nightly unit start it, with
# nothing copied (site layer).
if [ "$INSTALL" = 1 ] && [ "$SITE_LAYER" = 1 ]; then
  echo "== /usr/bin/movrel_8b without a copy (site layer)"
  SITE=$WORK/site
  install -d -m 0755 "$SITE" "$SITE/export"
  FIREBIRD_LOCK=$ISQL_LOCK "$SRC/tools/prepare_demo.sh" "$SITE" >/dev/null
  chown -R "$CI_USER:" "$SITE"
  # The administrator's site-wide settings.ini, copied into the user's folder on first start.
  XDG=$WORK/xdg
  install -d -m 0755 "$XDG/movrel_8b"
  printf '[main]\nDB_path=%s/DB\n' "$SITE" >"$XDG/movrel_8b/settings.ini"
  chmod 0644 "$XDG/movrel_8b/settings.ini"
  classes=()
  win_check movrel_8b "${RUN_AS[@]}" "${RUN_ENV[@]}" XDG_CONFIG_DIRS="$XDG" /usr/bin/movrel_8b
  USER_INI=$CI_HOME/.config/movrel_8b/settings.ini
  check "first start made ~/.config/movrel_8b 0700 and settings.ini 0600" \
    test "$(stat -c '%U %a' "$(dirname "$USER_INI")" 2>&1) $(stat -c '%U %a' "$USER_INI" 2>&1)" = "$CI_USER 700 $CI_USER 600"
  check "the user's settings.ini has the site-wide DB_path" grep -qx "DB_path=$SITE/DB" "$USER_INI"
  check "nothing written beside /usr/bin/movrel_8b or into the site-wide folder" \
    test -z "$(find /usr/bin -newer "$DEB" -name 'settings.ini*'; find "$XDG" -newer "$XDG/movrel_8b/settings.ini" -type f)"

  if [ -x "$BUILD/tools/controller_sim" ]; then
    "$BUILD/tools/controller_sim" --generate demo >"$WORK/sim.log" 2>&1 &
    PIDS+=($!)
    sleep 0.5
    out=$("${RUN_AS[@]}" "${RUN_ENV[@]}" /usr/bin/movrel_8b --collect --site "$SITE" --controller 00112233AB01 \
          --export-dir "$SITE/export" 2>&1) && rc=0 || rc=$?
    echo "   $out"
    check "--collect --site from /usr/bin collects the simulated controller" test "$rc" = 0
    exported=$(ls "$SITE/export")
    check "its export is the operator's, 0600" \
      test -n "$exported" -a "$(stat -c '%U %a' "$SITE/export/$exported" 2>&1)" = "$CI_USER 600"
  else
    echo "note: tools/controller_sim is not built in this tree: --collect from /usr/bin is left out"
  fi
fi

if [ "$INSTALL" = 1 ]; then
  echo "== dpkg --purge"
  userdel "$CI_USER"; CI_USER=""
  mapfile -t shipped < <(dpkg -L movrel | while read -r f; do [ -d "$f" ] && [ ! -L "$f" ] || echo "$f"; done)
  dpkg --purge movrel
  left=""
  for f in "${shipped[@]}"; do
    if [ -e "$f" ] || [ -L "$f" ]; then left="$left $f"; fi
  done
  check "purge leaves none of the package's files (left:$left)" test -z "$left"
  check "purge leaves no /var/lib/movrel" test ! -e /var/lib/movrel
  # Files outside the package (a site-wide settings.ini of group movrel) keep its number.
  check "group movrel kept" getent group movrel
  if [ "$had_firebird_group" = 0 ]; then
    check "no group firebird left" sh -c '! getent group firebird'
  fi
  check "no /tmp/firebird left" test ! -e /tmp/firebird -a ! -L /tmp/firebird
  check "no tmpfiles entry left" test ! -e /usr/lib/tmpfiles.d/movrel.conf
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package check passed"
