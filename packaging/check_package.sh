#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it as a site would meet it:
# files, modes, Depends, menu entries, icons; then starts the program under Xvfb on a demo
# folder and checks that its window appears with its own window class.
#   packaging/check_package.sh BUILD_DIR      (a configured and built tree)
# As root with CI=true the package is installed with dpkg -i (groups, helper owner, mode and
# capability, tmpfiles entry), the program runs as an ordinary user of groups movrel and
# firebird, and the package is purged at the end. As root without CI=true the same checks
# run on a tree unpacked with dpkg-deb -x and nothing on the machine changes.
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
         share/icons/hicolor/scalable/apps/movrel.svg lib/tmpfiles.d/movrel.conf \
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
check "tmpfiles entry keeps /tmp/firebird for group firebird" \
  grep -Eq '^d /tmp/firebird 2770 root firebird' "$TREE/usr/lib/tmpfiles.d/movrel.conf"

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

# Where the programs run from: the installed files, or the unpacked tree.
ROOTFS=$TREE
RUN_AS=()
if [ "$INSTALL" = 1 ]; then
  echo "== dpkg -i (CI)"
  dpkg -i "$DEB"
  ROOTFS=""
  check "group movrel exists" getent group movrel
  check "group firebird exists" getent group firebird
  if [ "$HAVE_HELPER" = 1 ]; then
    check "helper root:movrel 0750" test "$(stat -c '%U:%G %a' /usr/bin/movrel-rawsend)" = "root:movrel 750"
    check "helper has cap_net_raw+ep" grep -q 'cap_net_raw=ep' <<<"$(getcap /usr/bin/movrel-rawsend)"
  fi
  for p in movrel_8b movrel; do
    check "$p holds no capability" test -z "$(getcap /usr/bin/$p)"
  done
  # /tmp is fresh here, as after a reboot: the tmpfiles entry alone must set the folder up.
  rm -rf /tmp/firebird
  systemd-tmpfiles --create /usr/lib/tmpfiles.d/movrel.conf
  check "/tmp/firebird root:firebird 2770 after boot-time set-up" \
    test "$(stat -c '%U:%G %a' /tmp/firebird)" = "root:firebird 2770"

  CI_USER=movrelci$$
  useradd --no-create-home --home-dir "$WORK" --shell /usr/sbin/nologin -G movrel,firebird "$CI_USER"
  RUN_AS=(setpriv --reuid="$CI_USER" --regid="$(id -g "$CI_USER")" --init-groups --reset-env)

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

classes=()
for p in movrel_8b movrel; do
  DEMO=$WORK/demo-$p
  mkdir -p "$DEMO"
  # A site folder: the program file copied in, settings.ini and the database beside it.
  cp "$ROOTFS/usr/bin/$p" "$DEMO/$p"
  "$SRC/tools/prepare_demo.sh" "$DEMO" >/dev/null
  # The programs look for the helper in their own folder; a link keeps its capability.
  if [ "$HAVE_HELPER" = 1 ]; then ln -s "$ROOTFS/usr/bin/movrel-rawsend" "$DEMO/movrel-rawsend"; fi
  if [ "${#RUN_AS[@]}" -gt 0 ]; then chown -R "$CI_USER:" "$DEMO"; fi
  "${RUN_AS[@]}" env DISPLAY="$DISP" QT_QPA_PLATFORM=xcb HOME="$WORK" PATH=/usr/bin:/bin "$DEMO/$p" \
    >"$WORK/$p.log" 2>&1 &
  app=$!
  PIDS+=($app)
  win=""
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
done
if [ "${#classes[@]}" = 2 ]; then
  check "the two programs' window classes differ" test "${classes[0]}" != "${classes[1]}"
fi

if [ "$INSTALL" = 1 ]; then
  echo "== dpkg --purge"
  userdel "$CI_USER"; CI_USER=""
  dpkg --purge movrel
  check "helper removed" test ! -e /usr/bin/movrel-rawsend
  check "tmpfiles entry removed" test ! -e /usr/lib/tmpfiles.d/movrel.conf
  check "group movrel removed" sh -c '! getent group movrel'
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package check passed"
