# Cross-builds zeftil for 32-bit ARM Linux with hardware floating point
# (armhf, ARMv7) with Debian's g++-arm-linux-gnueabihf, and runs the tests
# under qemu-arm from qemu-user (see debian-cross.cmake):
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#   cmake --build build-armhf -j2
#   ctest --test-dir build-armhf
set(ZEFTIL_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ZEFTIL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
