#!/usr/bin/env bash
# The Windows build against the Linux build on the same controller, run by ctest under the
# Wine leg (tests/windows/CMakeLists.txt):
#  1. a whole download session by UDP from the Linux controller simulator (a full memory,
#     196,608 events) into the Windows build and into the Linux build, one after the other;
#     the two exports must be the same bytes;
#  2. MacMode: the frames the Windows build hands to Wpcap.dll (the test's stand-in, which
#     records them) must be the frames the Linux build makes for the same adapter.
# Prints the two download times (the bench figure of the Windows build under Wine).
# usage: wine_compare.sh LINUX_BUILD_DIR WINDOWS_TEST_DIR
set -euo pipefail
linux=$1
windows=$2
for f in "$linux/tools/controller_sim" "$linux/tests/download_export" "$windows/download_export.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f (the Linux build's tools are built by test.sh --windows)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/movrel-wine-compare.XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
win_path() { winepath -w "$1" 2>/dev/null; }

# 1. UDP: one simulator serves both builds the same memory.
"$linux/tools/controller_sim" --generate full:196608 --seed 7 --ready-file "$work/ready" --log "$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/ready" ] && break; sleep 0.1; done
[ -e "$work/ready" ] || { echo "the simulator did not come up" >&2; exit 1; }

linux_out=$("$linux/tests/download_export" udp 127.0.0.1 "$work/linux.txt")
windows_out=$(wine "$windows/download_export.exe" udp 127.0.0.1 "$(win_path "$work/windows.txt")" | tr -d '\r')
echo "Linux build:   $linux_out"
echo "Windows build: $windows_out (under Wine)"
[ "${linux_out%% ms*}" = "events 196608" ] || { echo "the Linux build did not read the full memory" >&2; exit 1; }
cmp "$work/linux.txt" "$work/windows.txt"
echo "exports: $(stat -c %s "$work/windows.txt") bytes, the same"

# 1b. The export's own file under Wine: a new one is the owner's and SYSTEM's alone (Wine maps
# that access list to the Unix mode 0750: nothing for others), and a file another user planted under the
# export's name (0666, another Unix owner, which Wine reads as another owner's SID) is not
# written into: the export is refused and the file stays.
wine "$windows/download_export.exe" export "$(win_path "$work/new.txt")"
mode=$(stat -c %a "$work/new.txt")
[ $(( 0$mode & 07 )) -eq 0 ] || { echo "a new export is open to others (mode $mode)" >&2; exit 1; }
echo "new export: mode $mode"
if [ "$(id -u)" -eq 0 ]; then
  printf 'hers\n' > "$work/planted.txt"
  chown nobody "$work/planted.txt"
  chmod 0666 "$work/planted.txt"
  rc=0
  wine "$windows/download_export.exe" export "$(win_path "$work/planted.txt")" 2>"$work/planted.err" || rc=$?
  tr -d '\r' < "$work/planted.err"
  [ $rc -eq 3 ] || { echo "the export into another user's file was not refused (exit $rc)" >&2; exit 1; }
  [ "$(cat "$work/planted.txt")" = hers ] && [ "$(stat -c %U:%a "$work/planted.txt")" = nobody:666 ] \
    || { echo "the planted file was changed" >&2; exit 1; }
  [ -z "$(find "$work" -maxdepth 1 -name '.planted.txt.*')" ] || { echo "a temporary file was left" >&2; exit 1; }
  echo "planted file of another owner: refused, unchanged"
else
  echo "planted file of another owner: skipped (making a file of another owner needs root)"
fi

# 2. MacMode through the stand-in capture libraries in the prefix's Npcap folder.
npcap=$(winepath -u "$(wine cmd /c 'echo %SystemRoot%' | tr -d '\r')")/system32/Npcap
mkdir -p "$npcap"
cp "$windows/Wpcap.dll" "$windows/Packet.dll" "$npcap/"
device='\Device\NPF_{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}'
export MOVREL_STANDIN_ADAPTERS="$device|Stand-in|192.168.0.10|02AABBCCDDEE"
export MOVREL_STANDIN_FRAMES
MOVREL_STANDIN_FRAMES=$(win_path "$work/frames-windows.txt")
WINEDLLOVERRIDES="mscoree,mshtml=;wpcap,packet=n" \
  wine "$windows/download_export.exe" mac "$device" 192.168.0.10 02AABBCCDDEE 001122334455 unused
MOVREL_BUILD_FRAMES_ONLY=1 "$linux/tests/download_export" mac "$device" 192.168.0.10 02AABBCCDDEE 001122334455 \
  "$work/frames-linux.txt"
rm -f "$npcap/Wpcap.dll" "$npcap/Packet.dll"
[ "$(wc -l < "$work/frames-linux.txt")" -eq 7 ] || { echo "expected 7 frames" >&2; exit 1; }
cmp "$work/frames-linux.txt" "$work/frames-windows.txt"
echo "MacMode: 7 frames, the same bytes"
