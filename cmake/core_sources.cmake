# SPDX-License-Identifier: MIT
# The core's sources, shared by the tool's builds and the fuzz targets.
get_filename_component(QUORVEX_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# The tool's version: the project's, and the banner's.
set(QUORVEX_VERSION 0.2)
set(QUORVEX_CORE_DEFINITIONS QUORVEX_VERSION="${QUORVEX_VERSION}")
set(QUORVEX_CORE_SOURCES
    ${QUORVEX_SOURCE_ROOT}/src/main.cpp
    ${QUORVEX_SOURCE_ROOT}/src/swap_table.cpp
    ${QUORVEX_SOURCE_ROOT}/src/swap_pass.cpp
    ${QUORVEX_SOURCE_ROOT}/src/output.cpp
    ${QUORVEX_SOURCE_ROOT}/src/progress.cpp
    ${QUORVEX_SOURCE_ROOT}/src/swap_kernels.cpp)
# The table tool's own part, a library of its own over the core; and its
# entry, linked into its programs alone (it takes the place of the tool's
# entry in main.cpp).
set(QUORVEX_QVTABLE_SOURCES ${QUORVEX_SOURCE_ROOT}/src/qvtable.cpp)
set(QUORVEX_QVTABLE_ENTRY ${QUORVEX_SOURCE_ROOT}/src/qvtable_entry.cpp)
