# Cross-builds zeftil for 64-bit ARM Linux (arm64) with Debian's
# g++-aarch64-linux-gnu, and runs the tests under qemu-aarch64 from qemu-user
# (see debian-cross.cmake):
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#   cmake --build build-aarch64 -j2
#   ctest --test-dir build-aarch64
set(ZEFTIL_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZEFTIL_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
