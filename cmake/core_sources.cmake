# SPDX-License-Identifier: MIT
# The core's sources, shared by the tool's builds and the fuzz targets.
get_filename_component(QUORVEX_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# The tool's version: the project's, and the banner's.
set(QUORVEX_VERSION 0.2)
# Which implementation of the platform seam this build links: posix, win32
# or dos (the presets of the cross builds set it).  Every file of the build
# is compiled with its one macro, QUORVEX_PLATFORM_POSIX, _WIN32 or _DOS,
# on which src/platform/config.h keys the build's facts.
set(QUORVEX_PLATFORM "posix" CACHE STRING "platform layer: posix, win32 or dos")
string(TOUPPER "QUORVEX_PLATFORM_${QUORVEX_PLATFORM}" QUORVEX_PLATFORM_DEFINITION)
set(QUORVEX_CORE_DEFINITIONS QUORVEX_VERSION="${QUORVEX_VERSION}" ${QUORVEX_PLATFORM_DEFINITION})
set(QUORVEX_CORE_SOURCES
    ${QUORVEX_SOURCE_ROOT}/src/main.cpp
    ${QUORVEX_SOURCE_ROOT}/src/swap_table.cpp
    ${QUORVEX_SOURCE_ROOT}/src/swap_pass.cpp
    ${QUORVEX_SOURCE_ROOT}/src/resume.cpp
    ${QUORVEX_SOURCE_ROOT}/src/turns.cpp
    ${QUORVEX_SOURCE_ROOT}/src/output.cpp
    ${QUORVEX_SOURCE_ROOT}/src/progress.cpp
    ${QUORVEX_SOURCE_ROOT}/src/swap_kernels.cpp
    ${QUORVEX_SOURCE_ROOT}/src/text.cpp)
# The table tool's own part, a library of its own over the core.  Each
# program links its own entry (program_main): the tool's, or the table
# tool's; a test probe defines its own.
set(QUORVEX_QVTABLE_SOURCES ${QUORVEX_SOURCE_ROOT}/src/qvtable.cpp
    ${QUORVEX_SOURCE_ROOT}/src/qvtable_sets.cpp
    ${QUORVEX_SOURCE_ROOT}/src/qvtable_perm.cpp
    ${QUORVEX_SOURCE_ROOT}/src/qvtable_write.cpp)
set(QUORVEX_QVTABLE_ENTRY ${QUORVEX_SOURCE_ROOT}/src/qvtable_entry.cpp)
set(QUORVEX_TOOL_ENTRY ${QUORVEX_SOURCE_ROOT}/src/quorvex_entry.cpp)
