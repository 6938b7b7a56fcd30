#!/usr/bin/env bash
# An operator's whole session on the installed Windows build, under Wine, on the site's
# Firebird server. Run by ctest in the Wine leg with the loading suites (label windows_db:
# outside the leg's private network namespace, where test.sh's server is on the host's
# 127.0.0.1:3050).
#  1. The site as a workstation meets it, in a Wine prefix of this test's own: the capture
#     driver's libraries (the stand-in, two adapters) in System32\Npcap; the installer run
#     silently; the Firebird root in the registry with fbclient.dll under it; the
#     administrator's %PROGRAMDATA%\movrel_8b\settings.ini naming the server's database; the
#     controller simulator on loopback.
#  2. The program started from its start-menu entry, in Wine's desktop on Xvfb with Qt's
#     windows platform plugin, and worked by keys (Tab order, arrows, Space, typing) and a few
#     clicks: the second controller picked from the MAC list, IpMode, the address typed,
#     Download, the period typed, Load, Export through the save dialog, the test signal, MacMode
#     on the second adapter with a test signal; a second start refused while the first runs;
#     closed by the close button of its title bar.
#  3. Then: fb_evn holds exactly the rows the Linux build stores for the same period from the
#     same memory; the export is the Linux build's export byte for byte; the frame the stand-in
#     recorded is the Linux build's; %APPDATA%\movrel_8b\settings.ini holds the chosen
#     interface; nothing was written under Program Files or in the folder it was started from.
#  4. The uninstaller leaves %APPDATA%, %LOCALAPPDATA% and %PROGRAMDATA% as they were and
#     removes the start-menu entries.
# A failed step leaves a screenshot of the screen beside the log and prints its path. The window
# after the download and the load is saved as OUT_DIR/wine_session/windows_session.png (the
# picture README shows).
# usage: wine_session.sh LINUX_BUILD_DIR WINDOWS_TEST_DIR INSTALLER OUT_DIR
# Skips (exit code 77), saying why, without the test server, a Firebird client for Windows,
# Xvfb or xdotool.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
linux=$1
windows=$2
installer=$3
out=$4/wine_session
EVENTS=${MOVREL_WINE_SESSION_EVENTS:-3000}
MAC=00112233AB01
OTHER_MAC=00112233AB00
CAPTION='Movrel v2.6 (8byte)'
BOX_CAPTION='ЛУМЕР Контроль доступа - Считыватель'
T0=$(date +%s)

if [ -z "${MOVREL_TEST_FB_SERVER:-}" ]; then
  echo "SKIP: no Firebird test server (test.sh starts one when run as root)"; exit 77
fi
if ! FBCLIENT=$("$ROOT/packaging/windows/build_fbclient.sh" --no-build 2>/dev/null | tail -n 1) \
   || [ ! -f "$FBCLIENT/bin/fbclient.dll" ]; then
  echo "SKIP: no Firebird client for Windows: packaging/windows/build_fbclient.sh did not build one"; exit 77
fi
for t in Xvfb xdotool import; do
  command -v $t >/dev/null || { echo "SKIP: $t is needed to see and work the window (scripts/deps.sh installs it)"; exit 77; }
done
for f in "$linux/tools/controller_sim" "$linux/tests/download_export" "$linux/movrel_8b" "$installer" \
         "$windows/Wpcap.dll" "$windows/Packet.dll"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 1; }
done
FB_DIR=${MOVREL_TEST_FB_DIR:?}

rm -rf "$out"; mkdir -p "$out"
work=$(mktemp -d /tmp/movrel-wine-session.XXXXXX)
dbroot=$FB_DIR/wine_session.$$
sim_pid= xvfb_pid= app_pid= second_pid=
step="setting up"

# The test's own prefix and display: nothing of the leg's prefix is used or changed.
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# Wine's own wpcap is kept out: the libraries in System32\Npcap are the capture driver's.
export WINEDLLOVERRIDES="mscoree,mshtml=;wpcap,packet=n"
# The installed program finds its DLLs beside itself and draws with the windows platform plugin.
unset WINEPATH WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR WINEQT_FORCE_STDERR_LOGGING

cleanup() {
  for p in $second_pid $app_pid $sim_pid; do kill "$p" 2>/dev/null || true; done
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  for d in "$dbroot"/*/; do [ -d "$d" ] && drop_db "${d%/}"; done 2>/dev/null || true
  rm -rf "$work" "$dbroot"
}
trap cleanup EXIT

shot() { # NAME -> the screen into OUT_DIR
  [ -n "${DISPLAY:-}" ] && import -display "$DISPLAY" -window root "$out/$1.png" 2>/dev/null && echo "$out/$1.png"
}
fail() {
  echo "FAILED at «$step»: $*"
  local s
  s=$(shot "failed-$(tr 'A-Z' 'a-z' <<<"$step" | tr -c 'a-z0-9\n' '-' | head -c 40)") && echo "screenshot of that moment: $s"
  exit 1
}
ok() { echo "ok: $*"; }
trap 'fail "command failed (line $LINENO)"' ERR
# The next step; with MOVREL_WINE_SESSION_SHOTS=1 the screen as each step begins, for reading.
shots=0
next() {
  step=$1
  if [ -n "${MOVREL_WINE_SESSION_SHOTS:-}" ] && [ -n "${DISPLAY:-}" ]; then
    shots=$((shots + 1)); shot "step-$(printf %02d $shots)" >/dev/null || true
  fi
}

# ---- the server's databases ----
(umask 077; printf '%s' "${MOVREL_TEST_FB_PASS:?}" >"$work/password")
PASS_SQL=$(sed "s/'/''/g" "$work/password")
sql() { # FOLDER, SQL on stdin
  { printf "CONNECT 'localhost:%s/CBASE.FDB' USER 'SYSDBA' PASSWORD '%s';\n" "$1" "$PASS_SQL"; cat; } |
    isql-fb -q -bail -ch UTF8
}
drop_db() { echo "DROP DATABASE;" | sql "$1" >/dev/null 2>&1 || true; }
make_db() { # NAME -> the folder: the schema, two controllers (the simulator is the second), the key history
  local dir=$dbroot/$1
  mkdir -p "$dir"
  chown firebird:firebird "$dbroot" "$dir"
  {
    printf "CREATE DATABASE 'localhost:%s/CBASE.FDB' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1251;\n" "$dir" "$PASS_SQL"
    grep -v '^--' "$ROOT/tools/site_schema.sql"
    echo "INSERT INTO fb_dvs (id, ip) VALUES ('$OTHER_MAC', 'C0000201');"
    echo "INSERT INTO fb_dvs (id, ip) VALUES ('$MAC', '7F000001');"
    for n in $(seq 257 272); do
      uid=$(printf '%03d-%05d' $(( n >> 16 )) $(( n & 0xFFFF )))
      echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES ($n, '$uid', '2025-12-01 09:00:00', '$(( n - 256 ))');"
      [ $(( n % 4 )) -ne 0 ] || echo "INSERT INTO fb_key_h (id, uid, att, usr) VALUES ($n, '$uid', '2026-01-02 12:00:00', '$(( n - 156 ))');"
    done
    echo "COMMIT;"
  } | isql-fb -q -bail -ch UTF8 >/dev/null || { echo "the test database $dir could not be made" >&2; return 1; }
  ISC_USER=SYSDBA ISC_PASSWORD=$(cat "$work/password") gfix -write async "localhost:$dir/CBASE.FDB"
  echo "$dir"
}
rows_of() {
  printf "SET HEADING OFF;\nSELECT dt, '|', dvs, '|', evn, '|', evnh, '|', uid, '|', idh, '|', usr, '|', ekey, '|', ekeyh FROM fb_evn;\n" |
    sql "$1" | sed -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//' | grep -v '^$' | LC_ALL=C sort
}
count_of() { printf "SET HEADING OFF;\nSELECT COUNT(*) FROM fb_evn;\n" | sql "$1" | tr -d ' \n'; }

# ---- the display and the prefix ----
Xvfb -displayfd 5 -nolisten tcp -screen 0 1024x768x24 5>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb gave no display"
export DISPLAY=:$(tr -d '\n' <"$work/display")
next "preparing the Wine prefix"
wineboot -i >/dev/null 2>&1
# Wine's own desktop, which draws the windows' frames and title bars (there is no window manager).
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null
# The desktop comes with the next program: end the prefix's first processes now.
wineserver -k 2>/dev/null || true
sleep 0.5
winvar() { winepath -u "$(wine cmd /c "echo %$1%" | tr -d '\r')"; }
programs=$(winvar ProgramFiles); appdata=$(winvar APPDATA); localappdata=$(winvar LOCALAPPDATA)
programdata=$(winvar ProgramData); documents=$(winvar USERPROFILE)/Documents
system32=$(winvar SystemRoot)/system32
menu=$programdata/Microsoft/Windows/Start\ Menu/Programs/Movrel
lnk=$menu/$CAPTION.lnk

# The capture driver, as an administrator installs it before the program.
mkdir -p "$system32/Npcap"
cp "$windows/Wpcap.dll" "$windows/Packet.dll" "$system32/Npcap/"
DEVICE1='\Device\NPF_{11111111-2222-3333-4444-555555555555}'
DEVICE2='\Device\NPF_{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}'
ADAPTER_IP=192.168.0.10 ADAPTER_MAC=02AABBCCDDEE
export MOVREL_STANDIN_ADAPTERS="$DEVICE1|Wired first|10.0.0.5|020000000001;$DEVICE2|Wired second|$ADAPTER_IP|$ADAPTER_MAC"
export MOVREL_STANDIN_FRAMES
MOVREL_STANDIN_FRAMES=$(winepath -w "$work/frames-windows.txt")

next "installing"
wine "$installer" /S
[ -f "$lnk" ] || fail "no start-menu entry «$CAPTION» in $menu"
dir=$programs/Movrel
ok "installed silently into $dir, start-menu entry «$CAPTION»"

# The Firebird client as a Firebird install leaves it: under its root, named in the registry.
fbroot=$programs/Firebird/Firebird_3_0
mkdir -p "$fbroot"
cp "$FBCLIENT/bin/fbclient.dll" "$fbroot/"
wine reg add 'HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances' /v DefaultInstance /t REG_SZ \
  /d "$(winepath -w "$fbroot")\\" /f /reg:64 >/dev/null

# The site's database and, for the Linux build, one of the same content.
wdb=$(make_db windows) && ldb=$(make_db linux) || fail "the databases on the test server could not be made"
# The administrator's site-wide settings, into the folder the installer made (or makes now,
# as an administrator would): theirs, readable by the operators, writable by nobody else.
mkdir -p "$programdata/movrel_8b"
chmod 0755 "$programdata/movrel_8b"
printf '[main]\r\nDB_path=localhost:%s\r\nDB_pass=%s\r\n' "$wdb" "$(cat "$work/password")" >"$programdata/movrel_8b/settings.ini"
chmod 0644 "$programdata/movrel_8b/settings.ini"

# What the session must leave as it is.
snapshot() { (cd "$1" 2>/dev/null && find . -printf '%p %s %m %T@\n' | LC_ALL=C sort) || true; }
# The same without the folders' times (a folder's time changes when an entry beside goes).
contents() { (cd "$1" 2>/dev/null && find . \( -type d -printf '%p/ %m\n' \) -o -printf '%p %s %m %T@\n' | LC_ALL=C sort) || true; }
snapshot "$dir" >"$work/programs.before"
mkdir -p "$work/start"
cd "$work/start"

# ---- the controller and the Linux build's results for the same memory ----
next "starting the controller simulator"
"$linux/tools/controller_sim" --generate "full:$EVENTS" --seed 31 --ready-file "$work/ready" --log "$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done
[ -e "$work/ready" ] || fail "the simulator did not come up"
next "the Linux build's download"
"$linux/tests/download_export" udp 127.0.0.1 "$work/export-linux.txt" >/dev/null
# The period typed in the window: from the memory's second day to its last (an export line
# begins with the event's year since 2000, month and day in hexadecimal).
days=$(cut -c 1-6 "$work/export-linux.txt" | LC_ALL=C sort -u | sed -n '1p;$p')
day_of() { printf '%02d.%02d.%04d' $(( 16#${1:4:2} )) $(( 16#${1:2:2} )) $(( 2000 + 16#${1:0:2} )); }
first_day=$(day_of "$(head -n 1 <<<"$days")"); last_day=$(day_of "$(tail -n 1 <<<"$days")")
[ "$first_day" != "$last_day" ] || fail "the memory holds one day only: $first_day"
iso() { awk -F. '{print $3"-"$2"-"$1}' <<<"$1"; }
from_day=$(date -d "$(iso "$first_day") + 1 day" +%d.%m.%Y)
echo "memory: $EVENTS events, $first_day to $last_day; the period loaded: $from_day to $last_day"
lsite=$work/site-linux
mkdir -p "$lsite"; chmod 700 "$lsite"
(umask 077; printf '[main]\r\ninterface=\r\nDB_path=localhost:%s\r\nDB_pass=%s\r\n' "$ldb" "$(cat "$work/password")" >"$lsite/settings.ini")
next "the Linux build's collection"
"$linux/movrel_8b" --collect --json --site "$lsite" --controller "$MAC" --from "$(iso "$from_day")" --to "$(iso "$last_day")" \
  >"$work/collect-linux.json" 2>"$work/collect-linux.err" || fail "the Linux collection: $(cat "$work/collect-linux.json" "$work/collect-linux.err")"
MOVREL_BUILD_FRAMES_ONLY=1 "$linux/tests/download_export" mac "$DEVICE2" "$ADAPTER_IP" "$ADAPTER_MAC" "$MAC" "$work/frames-linux.txt"

# ---- the window ----
# The window's X window in Wine's desktop; its frame and title bar are Wine's.
main_window() { xdotool search --onlyvisible --name "^$(sed 's/[().]/\\&/g' <<<"$CAPTION")\$" 2>/dev/null | head -n 1 || true; }
box_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }
wait_for() { # SECONDS WHAT COMMAND... : polls COMMAND until it succeeds
  local seconds=$1 what=$2; shift 2
  local end=$(( $(date +%s) + seconds ))
  until "$@"; do
    [ "$(date +%s)" -lt "$end" ] || fail "waited ${seconds} s for $what${why:+ ($why)}"
    sleep 0.2
  done
}
key() { xdotool key --delay 60 "$@"; sleep 0.3; }
typed() { xdotool type --delay 40 "$1"; sleep 0.3; }
# A click at the window's client coordinates (those of app/tform1.ui).
geometry() {
  local info
  info=$(xwininfo -display "$DISPLAY" -id "$WID")
  X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info"); Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  WIDTH=$(sed -n 's/.*Width: *//p' <<<"$info"); HEIGHT=$(sed -n 's/.*Height: *//p' <<<"$info")
  BORDER=$(( (WIDTH - 411) / 2 )); TOP=$(( HEIGHT - 643 - BORDER ))
}
click() { geometry; xdotool mousemove $(( X + BORDER + $1 )) $(( Y + TOP + $2 )) click 1; sleep 0.4; }
# A piece of the window as it looks now (client coordinates), for waiting on what it shows.
look() {
  geometry
  import -display "$DISPLAY" -window root png:- 2>/dev/null |
    convert png:- -crop "$3x$4+$(( X + BORDER + $1 ))+$(( Y + TOP + $2 ))" rgb:- | md5sum
}
running() { kill -0 "$app_pid" 2>/dev/null; }

# The programs of this prefix named PROGRAM (the start command hands the shortcut to the shell
# and returns: the program is found as a process of this prefix).
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' 2>/dev/null <"$p/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    tr '\0' ' ' 2>/dev/null <"$p/cmdline" | grep -qF "\\$1" && echo "${p#/proc/}"
  done
  return 0
}
start_from_menu() { (cd "$work/start" && wine start /unix "$lnk" >>"$work/start.log" 2>&1); }

next "starting from the start-menu entry"
start_s=$(date +%s%N)
start_from_menu
find_app() { app_pid=$(prefix_pids movrel_8b.exe | head -n 1); [ -n "$app_pid" ]; }
wait_for 60 "the program's process" find_app
WID=
have_window() { running || fail "the program ended"; WID=$(main_window); [ -n "$WID" ]; }
wait_for 60 "the window «$CAPTION»" have_window
# Start-up ends before the window is shown; a stop box would stand in front of it now.
sleep 1
err=$(box_window 'Ошибка')
[ -z "$err" ] || fail "a box at start-up"
ok "the window is up ($(( ($(date +%s%N) - start_s) / 1000000 )) ms from the start-menu entry)"
geometry
xdotool mousemove $(( X + BORDER + 300 )) $(( Y + TOP + 40 ))   # over the banner, out of the way

# The first start copied the site-wide settings into the operator's folder.
tr -d '\r' <"$appdata/movrel_8b/settings.ini" >"$work/settings.txt" 2>/dev/null || true
grep -qxF "DB_path=localhost:$wdb" "$work/settings.txt" && grep -qxF "DB_pass=$(cat "$work/password")" "$work/settings.txt" \
  || fail "the site-wide settings.ini was not copied into %APPDATA%\\movrel_8b"

# Keys: focus starts on the test-signal button; Tab goes to the MAC list.
next "picking the controller"
key Tab
key F4 Down Return             # the list: the second controller, the simulator's
next "IpMode"
key Tab Right                  # the mode buttons: «по IP-адресу»
key shift+Tab shift+Tab shift+Tab   # back along the Tab order to the IP field, now shown
next "typing the address"
key ctrl+a
typed 127.0.0.1
next "download"
before5=$(look 10 511 263 25)  # the load button, disabled until a session has built its list
reads_before=$(grep -ci 'read:0x2ffe' "$work/sim.log" || true)
key Tab Tab Tab Tab            # test signal, MAC list, mode, Download
key space
session_done() {
  running || fail "the program ended"
  [ -z "$(box_window "$BOX_CAPTION")" ] || fail "a box during the download"
  local reads now
  reads=$(grep -ci 'read:0x2ffe' "$work/sim.log" || true); now=$(look 10 511 263 25)
  why="last page read $reads time(s), $reads_before before; the load button ${now%% *} (before ${before5%% *})"
  [ "$reads" -gt "${reads_before:-0}" ] && [ "$now" != "$before5" ]
}
why=
wait_for 180 "the download's end (the last page read, the load button enabled)" session_done
why=
ok "downloaded: the simulator read to the last page, the load button came on"

# The period: focus moved on from Download while it was disabled: the start date is next.
next "typing the period"
click 140 455                  # the start date's field
key ctrl+a; typed "$from_day"
key Tab ctrl+a; typed "$last_day"
next "load"
key Tab space                  # the load button
box() { running || fail "the program ended"; BOX=$(box_window "$BOX_CAPTION"); [ -n "$BOX" ]; }
wait_for 300 "the load's «Выполнено» box" box
loaded=$(count_of "$wdb")
key Return
wait_for 10 "the box to close" bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^$BOX_CAPTION\$' 2>/dev/null)\" ]"
sleep 0.5
import -display "$DISPLAY" -window "$WID" "$out/windows_session.png"
ok "loaded: fb_evn holds $loaded rows; the window: $out/windows_session.png"

next "export"
click 140 487                  # the end date's field
key Tab Tab space              # the load button, the export button
save_dialog() { running || fail "the program ended"; DIALOG=$(xdotool search --onlyvisible --name '^(Сохранить|Save)' 2>/dev/null | head -n 1 || true); [ -n "$DIALOG" ]; }
wait_for 30 "the save dialog" save_dialog
sleep 0.5
export_win="$(winepath -w "$documents")\\events.txt"
typed "$export_win"
key Return
wait_for 60 "the export's «Выполнено» box" box
key Return
[ -f "$documents/events.txt" ] || fail "no export in $documents"
ok "exported through the save dialog to $export_win"

next "test signal (IpMode)"
tests_before=$(grep -c ' test ' "$work/sim.log" || true)
click 140 455
key shift+Tab shift+Tab shift+Tab shift+Tab space   # Download, mode, MAC list, test signal
wait_for 30 "the test signal at the simulator" bash -c "[ \"\$(grep -c ' test ' '$work/sim.log' || true)\" -gt ${tests_before:-0} ]"
ok "test signal by UDP reached the controller"

next "MacMode"
key Tab Tab Left               # the mode buttons: «по MAC-адресу»
click 190 181                  # the interface list (a mouse-only control): its popup
key Down Return                # the second adapter
click 90 230                   # the MAC field
key shift+Tab space            # the test-signal button
have_frame() { [ -s "$work/frames-windows.txt" ]; }
wait_for 30 "the frame at the capture library" have_frame
[ -z "$(box_window 'Ошибка')" ] || fail "an error box in MacMode"
[ "$(wc -l <"$work/frames-windows.txt")" -eq 1 ] || fail "$(wc -l <"$work/frames-windows.txt") frames for one test signal"
cmp -s "$work/frames-windows.txt" <(tail -n 1 "$work/frames-linux.txt") \
  || fail "the MacMode test signal's frame differs from the Linux build's: $(cat "$work/frames-windows.txt") / $(tail -n 1 "$work/frames-linux.txt")"
ok "MacMode test signal on «Wired second»: the frame the Linux build makes"

# A second start from the start menu while the first runs.
next "second start"
start_from_menu
find_second() { second_pid=$(prefix_pids movrel_8b.exe | grep -vx "$app_pid" | head -n 1); [ -n "$second_pid" ]; }
wait_for 60 "the second copy's process" find_second
second_box() { kill -0 "$second_pid" 2>/dev/null || return 0; [ -n "$(box_window 'Ошибка')" ]; }
wait_for 60 "the second start's box" second_box
kill -0 "$second_pid" 2>/dev/null || fail "the second copy ended without its box"
[ "$(xdotool search --onlyvisible --name "^$(sed 's/[().]/\\&/g' <<<"$CAPTION")\$" | wc -l)" -eq 1 ] \
  || fail "the second copy opened a window"
sleep 0.5
key Return
second_ended() { ! kill -0 "$second_pid" 2>/dev/null; }
wait_for 30 "the second copy's end" second_ended
second_pid=
running || fail "the first copy ended"
[ "$(main_window)" = "$WID" ] || fail "the first window is gone"
ok "a second start from the start menu while the first runs: a stop box, no window, the copy ended"

next "closing by the title bar"
geometry
xdotool mousemove $(( X + WIDTH - BORDER - 11 )) $(( Y + BORDER + 9 )) click 1
closed() { ! running; }
wait_for 30 "the program's end" closed
app_pid=
[ -z "$(box_window 'Ошибка')" ] && [ -z "$(box_window "$BOX_CAPTION")" ] || fail "a box at close"
ok "closed by the title bar's close button"

# ---- what the session left ----
next "checking the results"
rows_of "$wdb" >"$work/rows-windows"; rows_of "$ldb" >"$work/rows-linux"
n=$(wc -l <"$work/rows-windows")
if [ "$n" -gt 0 ] && cmp -s "$work/rows-windows" "$work/rows-linux"; then
  ok "fb_evn: the same $n rows as the Linux build stored for $from_day-$last_day"
else
  diff "$work/rows-linux" "$work/rows-windows" | head -n 10 || true
  fail "fb_evn differs: Windows $n rows, Linux $(wc -l <"$work/rows-linux")"
fi
[ "$n" -lt "$EVENTS" ] || fail "the whole memory was loaded, not the period typed"
cmp "$work/export-linux.txt" "$documents/events.txt" || fail "the export differs from the Linux build's"
ok "the export: $(stat -c %s "$documents/events.txt") bytes, the Linux build's"
tr -d '\r' <"$appdata/movrel_8b/settings.ini" >"$work/settings.txt"
grep -qxF "interface=$DEVICE2" "$work/settings.txt" || fail "settings.ini at close: $(cat "$work/settings.txt")"
ok "%APPDATA%\\movrel_8b\\settings.ini holds interface=$DEVICE2"
snapshot "$dir" >"$work/programs.after"
diff "$work/programs.before" "$work/programs.after" || fail "written under Program Files"
[ -z "$(ls -A "$work/start")" ] || fail "written in the start folder: $(ls -A "$work/start")"
ok "nothing written under Program Files or in the start folder"

next "uninstalling"
for d in "$appdata" "$localappdata" "$programdata"; do contents "$d" | grep -v '^\./Microsoft/Windows/Start Menu/Programs/Movrel/' || true; done >"$work/profile.before"
wine "$dir/uninstall.exe" /S
gone() { [ ! -e "$dir/movrel_8b.exe" ] && [ ! -e "$menu" ]; }
wait_for 60 "the uninstaller" gone
timeout 30 wineserver -w || true
for d in "$appdata" "$localappdata" "$programdata"; do contents "$d" | grep -v '^\./Microsoft/Windows/Start Menu/Programs/Movrel/' || true; done >"$work/profile.after"
diff "$work/profile.before" "$work/profile.after" || fail "the uninstaller changed the profile folders"
ok "uninstalled: the start-menu entries gone, %APPDATA%, %LOCALAPPDATA% and %PROGRAMDATA% as they were"
echo "== the session under Wine: $(( $(date +%s) - T0 )) s"
echo PASS
