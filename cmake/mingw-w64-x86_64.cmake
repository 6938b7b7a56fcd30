# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers (posix threads).
# Qt for MinGW is given on the command line as both a prefix and a find root:
#   -DCMAKE_PREFIX_PATH=<qt> -DCMAKE_FIND_ROOT_PATH=<qt> -DQT_HOST_PATH=/usr
# packaging/windows/build.sh does that.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(MOVREL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   /usr/bin/${MOVREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${MOVREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  /usr/bin/${MOVREL_MINGW_TRIPLET}-windres)
set(CMAKE_AR           /usr/bin/${MOVREL_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "ar")
set(CMAKE_RANLIB       /usr/bin/${MOVREL_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "ranlib")

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MOVREL_MINGW_TRIPLET})
# moc, uic and rcc are the host's; headers, libraries and packages only from the target roots.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The MinGW runtime DLLs every executable needs beside it or on WINEPATH.
set(MOVREL_MINGW_RUNTIME_DIRS /usr/lib/gcc/${MOVREL_MINGW_TRIPLET}/12-posix /usr/${MOVREL_MINGW_TRIPLET}/lib)

# ctest runs the test executables through Wine.
find_program(MOVREL_WINE wine)
if(MOVREL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MOVREL_WINE})
endif()
