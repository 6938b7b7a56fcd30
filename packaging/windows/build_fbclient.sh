#!/bin/bash
# Builds Firebird's client library fbclient.dll for 64-bit Windows
# (x86_64-w64-mingw32) from Debian's source packages with Debian's MinGW-w64
# posix compilers: the remote provider, the Srp and Legacy_Auth client
# plugins, Win_Sspi and the Arc4 wire cipher built in (as in Firebird's own
# Windows client), libtommath linked in statically; no engine.
#
# The result goes to a cache folder and is never rebuilt while that folder is
# complete:
#   ${MOVREL_CACHE:-~/.cache/movrel}/fbclient-mingw/<version>/
#       bin/fbclient.dll   lib/libfbclient.dll.a   include/   share/doc/   BUILDINFO
# A finished build is also packed as fbclient<version>-mingw64.tar.xz in the
# cache root; placed in ${MOVREL_TOOLCHAINS:-<repo>/../shared/toolchains}
# (beside the Qt archive) it is unpacked instead of building.
#
# Usage: packaging/windows/build_fbclient.sh [--force] [--keep-work] [--no-build]
#   --force      build even when the cache folder is complete (ignores the tarball)
#   --keep-work  keep the source and object folder after a successful build
#   --no-build   only the cache or the tarball; exit code 3 when neither is there
# Prints the prefix as its last line.
#
# Needs (Debian 12; installed when missing and run as root): g++-mingw-w64-x86-64-posix
#   gcc-mingw-w64-x86-64-posix mingw-w64-tools g++ make ninja-build dpkg-dev patch xz-utils
#   libicu-dev, firebird3.0-utils and firebird3.0-server-core (gpre and isql-fb preprocess
#   two client sources against an empty metadata database), and deb-src entries in apt
#   (added for Debian's own archive when missing).

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

FB_SRC_PKG=firebird3.0
FB_VERSION=3.0.11
TRIPLE=x86_64-w64-mingw32

cache_root=${MOVREL_CACHE:-$HOME/.cache/movrel}
prefix=$cache_root/fbclient-mingw/$FB_VERSION
tarball_name=fbclient$FB_VERSION-mingw64.tar.xz
toolchains=${MOVREL_TOOLCHAINS:-$repo/../shared/toolchains}

force=0
keep_work=0
no_build=0
for arg in "$@"; do
    case $arg in
        --force) force=1 ;;
        --keep-work) keep_work=1 ;;
        --no-build) no_build=1 ;;
        -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
        *) echo "build_fbclient.sh: unknown argument: $arg" >&2; exit 2 ;;
    esac
done

say() { echo "build_fbclient: $*" >&2; }
die() { say "$*"; exit 1; }

if [ $force = 0 ] && [ -f "$prefix/.complete" ]; then
    say "cached: $prefix"
    echo "$prefix"
    exit 0
fi

# A packed build beside the other toolkits: unpack instead of building.
if [ $force = 0 ] && [ -f "$toolchains/$tarball_name" ]; then
    # Its DLL ends up running inside the tests: only a tarball of root's or this user's that
    # no one else may rewrite.
    owner=$(stat -c %u "$toolchains/$tarball_name")
    mode=$(stat -c %a "$toolchains/$tarball_name")
    if { [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; } || (( 8#$mode & 8#022 )); then
        die "$toolchains/$tarball_name is not root's or yours, or others may write it: not used"
    fi
    say "unpacking $toolchains/$tarball_name"
    mkdir -p "$cache_root"
    rm -rf "$prefix"
    tar -xJf "$toolchains/$tarball_name" -C "$cache_root"
    [ -f "$prefix/.complete" ] && [ -f "$prefix/bin/fbclient.dll" ] \
        || die "$tarball_name did not unpack to $prefix"
    echo "$prefix"
    exit 0
fi

if [ $no_build = 1 ]; then
    say "no build at $prefix and no $toolchains/$tarball_name"
    exit 3
fi

CC=$TRIPLE-gcc-posix
CXX=$TRIPLE-g++-posix
AR=$TRIPLE-gcc-ar-posix
# What the build needs from Debian, installed when missing (as root; apt may be busy with
# another user of the machine: wait for its lock).
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools g++ make
          ninja-build dpkg-dev patch xz-utils libicu-dev firebird3.0-utils firebird3.0-server-core)
missing=()
for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
    [ "$(id -u)" = 0 ] || die "missing packages: ${missing[*]}"
    say "installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends \
        "${missing[@]}" >/dev/null
fi
for tool in $CC $CXX $AR g++ make ninja dpkg-source apt-get gpre isql-fb xz patch; do
    command -v "$tool" >/dev/null || die "missing tool: $tool (see the header of $0)"
done

run_nice() { nice -n 19 ionice -c3 "$@"; }
jobs=$(nproc)

work=${MOVREL_FBCLIENT_WORK:-$cache_root/fbclient-mingw/work-$FB_VERSION}
rm -rf "$work"
mkdir -p "$work/dl"
start=$(date +%s)

# --- Debian sources ------------------------------------------------------------
have_deb_src() {
    grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_deb_src; then
    if [ "$(id -u)" = 0 ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
        say "adding deb-src entries of Debian's own archives"
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            > /etc/apt/sources.list.d/debian-src.sources
        apt-get -o DPkg::Lock::Timeout=600 update -qq
    elif [ "$(id -u)" = 0 ] && grep -qs '^deb .*debian' /etc/apt/sources.list; then
        say "adding deb-src entries of Debian's own archives"
        sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/debian-src.list
        apt-get -o DPkg::Lock::Timeout=600 update -qq
    else
        die "apt has no deb-src entries: add 'Types: deb-src' for Debian's archive and run apt-get update"
    fi
fi
(cd "$work/dl" && apt-get source --download-only "$FB_SRC_PKG" libtommath) >"$work/download.log" 2>&1 \
    || { cat "$work/download.log" >&2; die "apt-get source failed"; }

fb_dsc=$(ls "$work"/dl/${FB_SRC_PKG}_*.dsc)
tm_dsc=$(ls "$work"/dl/libtommath_*.dsc)
case $(basename "$fb_dsc") in
    ${FB_SRC_PKG}_$FB_VERSION.*) ;;
    *) die "$(basename "$fb_dsc") is not Firebird $FB_VERSION" ;;
esac
dpkg-source -x "$fb_dsc" "$work/firebird" >"$work/unpack.log" 2>&1
dpkg-source -x "$tm_dsc" "$work/libtommath" >>"$work/unpack.log" 2>&1
for p in "$here"/fbclient/*.patch; do
    patch -d "$work/firebird" -p1 --quiet < "$p" || die "$(basename "$p") does not apply"
done
fb_deb_version=$(sed -n 's/^Version: //p' "$fb_dsc")
tm_deb_version=$(sed -n 's/^Version: //p' "$tm_dsc")
say "sources: $FB_SRC_PKG $fb_deb_version, libtommath $tm_deb_version"

src=$work/firebird/src
gen=$work/gen
obj=$work/obj
mkdir -p "$gen/yvalve" "$gen/dbs" "$gen/tommath" "$obj"

# --- generated sources -----------------------------------------------------------
# The OO API header comes from the interface definition through cloop, a small
# host program of Firebird's own.
g++ -O1 -w -o "$gen/cloop" "$work"/firebird/extern/cloop/src/cloop/*.cpp
"$gen/cloop" "$src/include/firebird/FirebirdInterface.idl" c++ \
    "$src/include/firebird/IdlFbInterfaces.h" IDL_FB_INTERFACES_H Firebird I

# blob.epp and array.epp are embedded SQL: gpre reads their metadata from an
# empty database made from Firebird's metadata script (the engine runs
# embedded here, with its lock files in a private folder).
fb_lock=$(mktemp -d)
trap 'rm -rf "$fb_lock"' EXIT
(
    export FIREBIRD_LOCK=$fb_lock
    cd "$gen/dbs"
    isql-fb -q -i "$src/dbs/metadata.sql" >/dev/null
    ln -sf metadata.fdb yachts.lnk
    cd "$gen"
    for m in blob array; do
        gpre -n -m "$src/yvalve/$m.epp" "$gen/yvalve/$m.cpp" -b "$gen/dbs/" >/dev/null
    done
)

cp "$here/fbclient/autoconfig.h" "$src/include/gen/autoconfig.h"

# The keyword table the client exports (KEYWORD_getTokens) is numbered by the
# SQL parser's tokens: gen/parse.h comes from parse.y through btyacc, the
# way Firebird's Windows build makes it (builds/win32/parse.bat).
make -C "$work/firebird/extern/btyacc" CC=gcc >/dev/null 2>&1 || die "btyacc did not build"
mkdir -p "$gen/parse"
(
    cd "$gen/parse"
    sed -n '/%type .*/p' < "$src/dsql/parse.y" > types.y
    sed 's/%type .*//' < "$src/dsql/parse.y" > y.y
    "$work/firebird/extern/btyacc/btyacc" -l -d -S "$src/dsql/btyacc_fb.ske" y.y >btyacc.log 2>&1 \
        || { cat btyacc.log >&2; exit 1; }
    cp y_tab.h "$src/include/gen/parse.h"
)

# Firebird's Windows sources spell some SDK headers as MSVC finds them on a
# case-insensitive disk (Windows.h, WinSock2.h, ...); MinGW-w64 ships them in
# lower case. Give each such spelling a one-line forwarder.
mkdir -p "$gen/wincase"
mingw_inc=/usr/$TRIPLE/include
grep -rhoE '#[[:space:]]*include[[:space:]]*<[^>]*[A-Z][^>]*>' \
        "$src"/common "$src"/yvalve "$src"/remote "$src"/auth "$src"/jrd/os/win32 "$src"/plugins "$src"/include \
    | sed 's/.*<//;s/>.*//' | sort -u | while read -r h; do
    lower=$(printf '%s' "$h" | tr 'A-Z' 'a-z')
    if [ ! -e "$mingw_inc/$h" ] && [ -e "$mingw_inc/$lower" ]; then
        mkdir -p "$gen/wincase/$(dirname "$h")"
        printf '#include <%s>\n' "$lower" > "$gen/wincase/$h"
    fi
done

# ICU: only its headers are needed at build time (the client loads ICU's
# libraries at run time, if ever); Debian's headers are platform-neutral.
[ -f /usr/include/unicode/utf8.h ] || die "missing ICU headers: install libicu-dev"
mkdir -p "$gen/icu"
cp -r /usr/include/unicode "$gen/icu/"

# --- libtommath (static) ------------------------------------------------------------
tm_cflags="-O2 -Wall -Wno-unused-function -I$work/libtommath"

# --- fbclient sources: the list of Firebird's own Windows client projects -------------
# (builds/win32/msvc12: common, remote, yvalve)
fb_sources=()
for proj in common remote yvalve; do
    while IFS= read -r f; do
        case $f in
            gen/*) fb_sources+=("$gen/${f#gen/}") ;;
            src/*) fb_sources+=("$work/firebird/$f") ;;
        esac
    done < <(grep -o 'ClCompile Include="[^"]*"' "$work/firebird/builds/win32/msvc12/$proj.vcxproj" \
                | sed 's/.*="//;s/"$//;s|\\|/|g;s|^\.\./\.\./\.\./||')
done
[ ${#fb_sources[@]} -gt 80 ] || die "unexpected source list (${#fb_sources[@]} files)"

fb_cxxflags="-O2 -std=gnu++03 -fno-delete-null-pointer-checks -fno-lifetime-dse -fno-strict-aliasing \
 -DWIN32 -DWIN32_LEAN_AND_MEAN -DMINGW -DNDEBUG -DSUPERSERVER -D_WIN32_WINNT=0x0601 -mthreads \
 -Wall -Wno-unknown-pragmas -Wno-switch -Wno-parentheses -Wno-unused-variable -Wno-sign-compare \
 -Wno-non-virtual-dtor -Wno-deprecated-declarations -Wno-class-memaccess -Wno-unused-but-set-variable \
 -Wno-misleading-indentation -Wno-narrowing -Wno-attributes \
 -I$src/include -I$src/include/gen -I$src -I$gen/tommath -I$gen/icu -I$gen/wincase"
fb_ldflags="-shared -static -mthreads -static-libgcc -static-libstdc++ -Wl,--enable-stdcall-fixup -Wl,-s"
fb_libs="-ltommath -lws2_32 -lmpr -ladvapi32 -lsecur32 -luser32 -lshell32 -lole32"

cp "$work"/libtommath/tommath*.h "$gen/tommath/"

{
    echo "ninja_required_version = 1.5"
    echo "rule cc"
    echo "  command = $CC $tm_cflags -MMD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  description = CC \$in"
    echo "rule cxx"
    echo "  command = $CXX $fb_cxxflags \$extra -MMD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  description = CXX \$in"
    echo "rule ar"
    echo "  command = rm -f \$out && $AR rcs \$out \$in"
    echo "rule rc"
    echo "  command = $TRIPLE-windres --output-format=coff -I$src/include -I$src/jrd -DRC_TARGET_fbclient \$in \$out"
    echo "rule dll"
    echo "  command = $CXX $fb_ldflags -o \$out \$in $work/firebird/builds/win32/defs/firebird.def -L$obj $fb_libs -Wl,--out-implib,$obj/libfbclient.dll.a"
    tm_objs=()
    for c in "$work"/libtommath/bn_*.c; do
        o=$obj/tommath/$(basename "${c%.c}").o
        echo "build $o: cc $c"
        tm_objs+=("$o")
    done
    echo "build $obj/libtommath.a: ar ${tm_objs[*]}"
    fb_objs=()
    for s in "${fb_sources[@]}"; do
        rel=${s#"$work/"}
        o=$obj/fb/${rel%.cpp}.o
        echo "build $o: cxx $s"
        # the hash table picks the SSE4.2 CRC32C only on CPUs that have it; GCC
        # needs the instruction set allowed for that one file
        case $s in */common/CRC32C.cpp) echo "  extra = -msse4.2" ;; esac
        fb_objs+=("$o")
    done
    echo "build $obj/fbclient.dll: dll ${fb_objs[*]} | $obj/libtommath.a"
    echo "default $obj/fbclient.dll"
} > "$work/build.ninja"

say "compiling ${#fb_sources[@]} Firebird sources and libtommath with $jobs jobs"
compile_start=$(date +%s)
run_nice ninja -C "$work" -k 0 -j "$jobs" >"$work/build.log" 2>&1 \
    || { grep -E 'error|FAILED' "$work/build.log" | head -40 >&2; die "build failed; log: $work/build.log"; }
compile_end=$(date +%s)

# --- install into the cache folder, pack ---------------------------------------------------
stage=$cache_root/fbclient-mingw/.stage-$FB_VERSION
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include/firebird/impl" "$stage/share/doc/firebird" "$stage/share/doc/libtommath"
cp "$obj/fbclient.dll" "$stage/bin/"
cp "$obj/libfbclient.dll.a" "$stage/lib/"
# The public headers as Firebird installs them: ibase.h merged from its parts
# by Firebird's makeHeader, the OO API headers beside it.
mkdir -p "$work/hdr"
g++ -O1 -o "$work/hdr/makeHeader" "$src/misc/makeHeader.cpp"
for h in include/types_pub.h include/consts_pub.h dsql/sqlda_pub.h common/dsc_pub.h jrd/ibase.h \
         jrd/inf_pub.h jrd/blr.h include/gen/iberror.h; do
    cp "$src/$h" "$work/hdr/"
done
(cd "$work/hdr" && ./makeHeader <ibase.h >"$stage/include/ibase.h")
cp "$src/include/gen/iberror.h" "$src/yvalve/perf.h" "$stage/include/"
cp "$src"/include/firebird/*.h "$src/include/firebird/FirebirdInterface.idl" "$stage/include/firebird/"
cp -r "$src"/include/firebird/impl/. "$stage/include/firebird/impl/"
cp "$work/firebird/builds/install/misc/IPLicense.txt" "$work/firebird/builds/install/misc/IDPLicense.txt" \
   "$stage/share/doc/firebird/"
cp "$work/firebird/debian/copyright" "$stage/share/doc/firebird/copyright"
cp "$work/libtommath/LICENSE" "$stage/share/doc/libtommath/"
cp "$work/libtommath/debian/copyright" "$stage/share/doc/libtommath/copyright"
end=$(date +%s)
cat > "$stage/BUILDINFO" <<EOF
fbclient.dll: Firebird $FB_VERSION client for $TRIPLE
sources: Debian $FB_SRC_PKG $fb_deb_version, libtommath $tm_deb_version (Debian patches applied)
compiler: $($CXX --version | head -1)
built in the client: remote provider, Srp/Srp256 and Legacy_Auth client plugins, Win_Sspi, Arc4 wire crypt
linked statically: libtommath, libstdc++, libgcc, winpthread; C runtime: msvcrt.dll
no wire compression (built without zlib); no engine
build time: $((end - start)) s in all, of which compiling and linking $((compile_end - compile_start)) s ($jobs jobs, niced)
EOF
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"

say "packing $cache_root/$tarball_name"
run_nice tar -C "$cache_root" -cf - "fbclient-mingw/$FB_VERSION" | run_nice xz -9 -T"$jobs" > "$cache_root/$tarball_name.tmp"
mv "$cache_root/$tarball_name.tmp" "$cache_root/$tarball_name"

[ $keep_work = 1 ] || rm -rf "$work"
say "built in $((end - start)) s (compiling and linking $((compile_end - compile_start)) s): $prefix"
say "tarball: $cache_root/$tarball_name ($(du -h "$cache_root/$tarball_name" | cut -f1))"
echo "$prefix"
