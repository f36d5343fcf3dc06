# Cross-builds zeftil for 32-bit x86 Linux (i386) with Debian's
# g++-i686-linux-gnu, and runs the tests under qemu-i386 from qemu-user, or
# as they are with -DCMAKE_CROSSCOMPILING_EMULATOR= (see debian-cross.cmake):
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
#   cmake --build build-i686 -j2
#   ctest --test-dir build-i686
set(ZEFTIL_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZEFTIL_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
