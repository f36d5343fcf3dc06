# Cross-builds zeftil.exe for 32-bit Windows with Debian's MinGW-w64 (the
# g++-mingw-w64-i686-posix package), and runs the tests under 32-bit Wine
# (wine32:i386, after dpkg --add-architecture i386):
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#   cmake --build build-win32 -j2
#   ctest --test-dir build-win32
#
# As with the 64-bit build (mingw-w64-x86_64.cmake), every program is linked
# statically and needs nothing on Windows but the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Large-address-aware: a 32-bit program gets 4 GiB of address space on 64-bit
# Windows instead of 2, as much as on 32-bit Linux and more.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--large-address-aware")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -s)

# Test programs run under 32-bit Wine, headless and quiet, in a 32-bit Wine
# prefix of their own inside the build folder. Only Wine's own 32-bit loader
# is taken: /usr/bin/wine without wine32 installed prints a warning and exits
# with 0, running nothing. Give -DCMAKE_CROSSCOMPILING_EMULATOR=... to run
# them some other way.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZEFTIL_WINE NAMES wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  find_program(ZEFTIL_WINESERVER NAMES wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(ZEFTIL_WINE)
    set(ZEFTIL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    set(ZEFTIL_WINE_ENV WINEPREFIX=${ZEFTIL_WINE_PREFIX} WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
                        DISPLAY=)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ${ZEFTIL_WINE_ENV} ${ZEFTIL_WINE})
  endif()
endif()
