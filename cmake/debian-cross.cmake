# What the Linux toolchain files beside this one share: Debian 12's cross
# compiler for ZEFTIL_TRIPLE, the target's libraries from its cross packages
# (in /usr/<triple>), and the tests run under qemu-user with those libraries
# when no other emulator is given. Each toolchain file sets ZEFTIL_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR and ZEFTIL_QEMU, then includes this.
#
# -DCMAKE_CROSSCOMPILING_EMULATOR=... runs the tests some other way; given
# empty, they run as they are (a 32-bit x86 build on an x86-64 machine with
# Debian's i386 libraries: dpkg --add-architecture i386, libstdc++6:i386).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ZEFTIL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZEFTIL_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZEFTIL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(ZEFTIL_QEMU_PROGRAM ${ZEFTIL_QEMU})
  if(ZEFTIL_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ZEFTIL_QEMU_PROGRAM} -L /usr/${ZEFTIL_TRIPLE})
  endif()
endif()
