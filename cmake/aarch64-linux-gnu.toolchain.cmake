# SPDX-License-Identifier: MIT
# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu; the
# tests run under qemu-user.  Libraries come from Debian's multiarch arm64
# packages (libgtest-dev:arm64) in /usr/lib/aarch64-linux-gnu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUORVEX_CROSS_TRIPLET aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${QUORVEX_CROSS_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${QUORVEX_CROSS_TRIPLET}-g++)
if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "${QUORVEX_CROSS_TRIPLET}-g++ not found: install Debian's g++-aarch64-linux-gnu")
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${QUORVEX_CROSS_TRIPLET})

# Programs (Python, qemu) are the host's; libraries, headers and CMake
# packages only the target's: the cross compiler's own tree, and the arm64
# half of the multiarch tree under /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-user, with the target's loader and libraries.
find_program(QUORVEX_QEMU_AARCH64 qemu-aarch64)
if(QUORVEX_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORVEX_QEMU_AARCH64} -L /usr/${QUORVEX_CROSS_TRIPLET})
endif()
