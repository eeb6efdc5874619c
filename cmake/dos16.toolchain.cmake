# SPDX-License-Identifier: MIT
# 16-bit DOS real mode, small model, with the host's GCC.
#
# g++ -m16 emits 32-bit code with operand- and address-size prefixes that
# runs in real mode on a 386 or later.  Code, and separately data + stack,
# each stay within one 64 KiB segment (see src/platform/dos/dos16.ld); the
# start-up, the INT 21h layer and the few memory routines GCC may call are
# the project's own, so nothing of the host's C library is linked.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

find_program(QUORVEX_DOS16_GXX NAMES g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${QUORVEX_DOS16_GXX})
# The start-up is GNU assembler source, assembled by the same driver.
set(CMAKE_ASM_COMPILER ${QUORVEX_DOS16_GXX})

# The compiler checks cannot link a hosted program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(QUORVEX_DOS16_MACHINE_FLAGS
    "-m16 -march=i386 -mpreferred-stack-boundary=2 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics -fno-tree-loop-distribute-patterns -fno-exceptions -fno-rtti")
set(CMAKE_CXX_FLAGS_INIT "${QUORVEX_DOS16_MACHINE_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
# Small beats fast here: the pass's time goes to DOS's disk calls, 32 KiB at a
# time; the byte loop alone is built with -O2 (cmake/dos16.cmake).
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "C++ flags of the Release build")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie -Wl,--build-id=none")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
