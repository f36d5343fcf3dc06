# Cross-builds zeftil for big-endian 64-bit IBM Z Linux (s390x) with Debian's
# g++-s390x-linux-gnu, and runs the tests under qemu-s390x from qemu-user
# (see debian-cross.cmake):
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#   cmake --build build-s390x -j2
#   ctest --test-dir build-s390x
set(ZEFTIL_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ZEFTIL_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
