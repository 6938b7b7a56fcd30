#!/usr/bin/env bash
# The installer under Wine, silently, as an administrator's script runs it:
#  - both programs, their DLLs and the start-menu entries land under Program Files;
#  - the installed movrel_8b.exe, started from there, finds its site in the user's profile:
#    the administrator's site-wide %PROGRAMDATA%\movrel_8b\settings.ini copied into
#    %APPDATA%\movrel_8b\ on first start, nothing written under Program Files;
#  - the uninstaller removes the programs and leaves the operators' settings alone.
# usage: wine_installer.sh INSTALLER
set -euo pipefail
installer=$1
[ -f "$installer" ] || { echo "no installer $installer (test.sh --windows builds it)" >&2; exit 1; }
unix() { winepath -u "$(wine cmd /c "echo $1" | tr -d '\r')"; }
programs=$(unix '%ProgramFiles%')
appdata=$(unix '%APPDATA%')
programdata=$(unix '%ProgramData%')
menu=$(unix '%ProgramData%')/Microsoft/Windows/Start\ Menu/Programs/Movrel
dir=$programs/Movrel
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$appdata/movrel_8b" "$programdata/movrel_8b"
wine "$installer" /S
for f in movrel_8b.exe movrel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll libstdc++-6.dll \
         libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll uninstall.exe movrel-collect-task.xml \
         qt.conf translations/qtbase_ru.qm; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
[ -f "$menu/Movrel v2.6 (8byte).lnk" ] || fail "no start-menu entry «Movrel v2.6 (8byte)» in $menu"
[ -f "$menu/Movrel v2.5.lnk" ] || fail "no start-menu entry «Movrel v2.5»"
echo "installed into $dir"

# The site-wide settings an administrator wrote, then a first start of the installed program.
mkdir -p "$programdata/movrel_8b"
printf '[main]\r\nDB_path=server:C:\\Access\\DB\r\n' > "$programdata/movrel_8b/settings.ini"
status=0
err=$(cd /tmp && wine "$dir/movrel_8b.exe" --collect 2>&1 >/dev/null) || status=$?
echo "$err"
[ "$status" -eq 2 ] || fail "status $status, expected 2 (no client library here)"
grep -q 'Библиотека fbclient.dll не найдена. Приложение будет закрыто.' <<<"$err" || fail "not the client library's stop"
grep -q 'AppData\\Roaming\\movrel_8b\\settings.ini' <<<"$err" || fail "the stop names no settings.ini in %APPDATA%"
cmp "$programdata/movrel_8b/settings.ini" "$appdata/movrel_8b/settings.ini" || fail "the site-wide settings.ini was not copied"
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
