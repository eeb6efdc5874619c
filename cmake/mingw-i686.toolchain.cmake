# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUORVEX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The win32-threads flavour needs no winpthread DLL; fall back to whichever
# flavour the alternatives system points at.
find_program(CMAKE_C_COMPILER NAMES ${QUORVEX_MINGW_PREFIX}-gcc-win32 ${QUORVEX_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${QUORVEX_MINGW_PREFIX}-g++-win32 ${QUORVEX_MINGW_PREFIX}-g++)
find_program(CMAKE_OBJDUMP NAMES ${QUORVEX_MINGW_PREFIX}-objdump)
find_program(CMAKE_RC_COMPILER NAMES ${QUORVEX_MINGW_PREFIX}-windres)
if(NOT CMAKE_CXX_COMPILER)
    message(FATAL_ERROR "${QUORVEX_MINGW_PREFIX}-g++ not found: install Debian's g++-mingw-w64-i686")
endif()

set(QUORVEX_PLATFORM "win32" CACHE STRING "platform layer: posix, win32 or dos")
