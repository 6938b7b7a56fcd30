#!/usr/bin/env bash
# The installer under Wine, silently, as an administrator's script runs it:
#  - both programs, their DLLs and the start-menu entries land under Program Files;
#  - the installed movrel_8b.exe, started from there, finds its site in the user's profile
#    (%APPDATA%\movrel_8b\), nothing written under Program Files; its first start stops (no
#    client library here) and leaves no settings.ini, so the site-wide one is copied next time;
#  - the site-wide folders %PROGRAMDATA%\movrel_8b and \movrel, and the install folder, get the
#    protected access list (read back with the staged movrel-setacl.exe): one left open before
#    the install is closed, and a file another user put there is named and left to that user;
#  - a folder that holds someone else's files is refused as an install folder, and an open
#    one (C:\Movrel, which inherits «Users: modify» on Windows) is closed;
#  - the known folders come from the system: a start with %APPDATA%, %LOCALAPPDATA% and
#    %USERPROFILE% unset still finds the user's folder;
#  - the uninstaller removes the programs and leaves the operators' settings alone, and
#    deletes nothing from a folder it did not install into.
# usage: wine_installer.sh INSTALLER STAGE
set -euo pipefail
installer=$1
setacl=$2/movrel-setacl.exe
[ -f "$installer" ] || { echo "no installer $installer (test.sh --windows builds it)" >&2; exit 1; }
unix() { winepath -u "$(wine cmd /c "echo $1" | tr -d '\r')"; }
programs=$(unix '%ProgramFiles%')
appdata=$(unix '%APPDATA%')
programdata=$(unix '%ProgramData%')
menu=$(unix '%ProgramData%')/Microsoft/Windows/Start\ Menu/Programs/Movrel
dir=$programs/Movrel
fail() { echo "FAIL: $*" >&2; exit 1; }

# Every entry for Everyone, Users or Authenticated Users grants read and execute at most
# (0x1200a9), and no other account has one. Under Wine the list is the folder's Unix mode.
closed() {
  local sddl
  sddl=$(wine "$setacl" show "$1" | tr -d '\r')
  echo "$1: $sddl"
  if grep -oE '\(A;[^;]*;[^;]*;;;[^)]*\)' <<<"$sddl" | grep -vE ';(FA;;;(SY|BA|S-1-5-21-[-0-9]+)|0x1200a9;;;(WD|BU|AU))\)$'; then
    return 1
  fi
}

rm -rf "$appdata/movrel_8b" "$programdata/movrel_8b" "$programdata/movrel"
# A site-wide folder left open before the install, with a file of another user in it.
mkdir -p "$programdata/movrel_8b"
chmod 0777 "$programdata/movrel_8b"
echo planted >"$programdata/movrel_8b/planted.txt"
chown 4321 "$programdata/movrel_8b/planted.txt"
! closed 'C:\ProgramData\movrel_8b' >/dev/null || fail "the open folder reads as closed before the install"
wine "$installer" /S
for f in movrel_8b.exe movrel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll libstdc++-6.dll \
         libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll uninstall.exe movrel-collect-task.xml \
         qt.conf translations/qtbase_ru.qm; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
[ -f "$menu/Movrel v2.6 (8byte).lnk" ] || fail "no start-menu entry «Movrel v2.6 (8byte)» in $menu"
[ -f "$menu/Movrel v2.5.lnk" ] || fail "no start-menu entry «Movrel v2.5»"
echo "installed into $dir"
closed 'C:\ProgramData\movrel_8b' || fail "%PROGRAMDATA%\movrel_8b left open"
closed 'C:\ProgramData\movrel' || fail "%PROGRAMDATA%\movrel not made closed"
closed "$(winepath -w "$dir")" || fail "the install folder is open"
[ "$(stat -c %u "$programdata/movrel_8b/planted.txt")" = 4321 ] || fail "another user's file was made the administrator's"
rm -f "$programdata/movrel_8b/planted.txt"

# The site-wide settings an administrator wrote, then a first start of the installed program.
mkdir -p "$programdata/movrel_8b"
printf '[main]\r\nDB_path=server:C:\\Access\\DB\r\n' > "$programdata/movrel_8b/settings.ini"
status=0
# The profile's variables unset: the known folders are the system's.
batch=$(mktemp /tmp/movrel-first-start.XXXXXX.bat)
printf 'set APPDATA=\r\nset LOCALAPPDATA=\r\nset USERPROFILE=\r\n"%s" --collect\r\nexit /b %%ERRORLEVEL%%\r\n' \
  "$(winepath -w "$dir/movrel_8b.exe")" >"$batch"
err=$(cd /tmp && wine cmd /c "$(winepath -w "$batch")" 2>&1 >/dev/null) || status=$?
rm -f "$batch"
echo "$err"
[ "$status" -eq 2 ] || fail "status $status, expected 2 (no client library here)"
grep -q 'Библиотека fbclient.dll не найдена. Приложение будет закрыто.' <<<"$err" || fail "not the client library's stop"
grep -q 'AppData\\Roaming\\movrel_8b\\settings.ini' <<<"$err" || fail "the stop names no settings.ini in %APPDATA%"
# A first start that stopped leaves no settings.ini: the next one copies the site-wide file again.
[ ! -e "$appdata/movrel_8b/settings.ini" ] || fail "a first start that stopped left $(cat "$appdata/movrel_8b/settings.ini")"
# The operator's own settings, which the uninstaller must leave.
printf '[main]\r\ninterface=\r\n' >"$appdata/movrel_8b/settings.ini"
[ ! -e "$dir/settings.ini" ] && [ ! -e "$dir/settings.ini.lock" ] || fail "something was written under Program Files"

wine "$dir/uninstall.exe" /S
# The uninstaller copies itself to a temporary folder and runs from there: wait for it.
for _ in $(seq 60); do [ -e "$dir/movrel_8b.exe" ] || break; sleep 1; done
[ ! -e "$dir/movrel_8b.exe" ] || fail "movrel_8b.exe still installed"
for _ in $(seq 30); do [ -e "$dir" ] || break; sleep 1; done
[ ! -e "$dir" ] || fail "left in $dir: $(ls -R "$dir")"
[ ! -e "$menu/Movrel v2.5.lnk" ] || fail "start-menu entry left behind"
[ -f "$appdata/movrel_8b/settings.ini" ] || fail "the operator's settings.ini was removed"
[ -f "$programdata/movrel_8b/settings.ini" ] || fail "the site-wide settings.ini was removed"
echo "uninstalled; the operator's and the site's settings.ini stay"
rm -rf "$appdata/movrel_8b" "$programdata/movrel_8b"

# An install folder that holds something else is refused, and nothing is put there.
c=$(unix 'C:')
rm -rf "$c/Occupied" "$c/Movrel" "$c/Decoy"
mkdir -p "$c/Occupied"
echo other >"$c/Occupied/other-program.dll"
status=0
wine "$installer" /S '/D=C:\Occupied' || status=$?
[ "$status" -ne 0 ] || fail "installed into a folder holding another program's files"
[ ! -e "$c/Occupied/movrel_8b.exe" ] || fail "files put into a folder holding another program's files"
echo "refused C:\Occupied (status $status)"

# An open folder at the drive's root: closed by the install, the programs inside it.
mkdir -p "$c/Movrel"
chmod 0777 "$c/Movrel"
wine "$installer" /S '/D=C:\Movrel'
[ -f "$c/Movrel/movrel_8b.exe" ] || fail "not installed into C:\Movrel"
closed 'C:\Movrel' || fail "C:\Movrel left open"

# The uninstaller deletes nothing from a folder it did not install into.
mkdir -p "$c/Decoy"
cp "$c/Movrel/uninstall.exe" "$c/Decoy/"
echo keep >"$c/Decoy/libstdc++-6.dll"
status=0
wine 'C:\Decoy\uninstall.exe' /S '_?=C:\Decoy' || status=$?
[ -f "$c/Decoy/libstdc++-6.dll" ] || fail "the uninstaller deleted a DLL from a folder it did not install into"
echo "the uninstaller left C:\Decoy alone (status $status)"
wine 'C:\Movrel\uninstall.exe' /S
for _ in $(seq 60); do [ -e "$c/Movrel/movrel_8b.exe" ] || break; sleep 1; done
[ ! -e "$c/Movrel/movrel_8b.exe" ] || fail "C:\Movrel not uninstalled"
rm -rf "$c/Occupied" "$c/Movrel" "$c/Decoy" "$programdata/movrel_8b" "$programdata/movrel"
echo "wine_installer: passed"
