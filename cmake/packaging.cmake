# SPDX-License-Identifier: MIT
# Install rules and CPack packages.
#
# posix:      the quorvex target, the man page and the example tables under
#             the usual prefix layout; `cpack -G DEB` makes a Debian package.
# win32, dos: the finished program named in QUORVEX_DELIVERABLE, the README
#             and the examples, with text files in CR LF; `cpack` makes a ZIP.
#
# Paths are taken from this file's own place, so a scratch project can
# include it with a stand-in deliverable (tests/packaging does).

get_filename_component(QUORVEX_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(QUORVEX_README "${QUORVEX_ROOT}/README.md" CACHE FILEPATH
    "README shipped in the packages (skipped while it does not exist)")
set(QUORVEX_MAINTAINER "Quorvex developers <quorvex@example.org>" CACHE STRING
    "maintainer named in the packages")

# The example tables are bytes, never converted; the sample is text.
set(QUORVEX_EXAMPLE_TABLES
    "${QUORVEX_ROOT}/examples/rot13.cxm"
    "${QUORVEX_ROOT}/examples/rot47.cxm"
    "${QUORVEX_ROOT}/examples/case.cxm")
set(QUORVEX_EXAMPLE_TEXTS
    "${QUORVEX_ROOT}/examples/sample.txt")

# Copies the text file `source` to `target` with every line ending in CR LF
# (an existing CR LF stays one).  Done at configure time; editing the source
# makes the next build configure again.
function(quorvex_copy_crlf source target)
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${target}" "${text}")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY
        CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

set(CPACK_PACKAGE_NAME "quorvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quorvex developers")
set(CPACK_PACKAGE_CONTACT "${QUORVEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "exchange bytes in a file in place through a table of byte pairs")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvex rewrites a file where it lies: every byte that a pair of its table\n"
    "file matches is replaced by the other member of the pair, and the file\n"
    "keeps its size.  The table file is a plain sequence of byte pairs.  Example\n"
    "tables for ROT13, ROT47 and swapping letter case are included.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})

if(QUORVEX_PLATFORM STREQUAL "posix")
    include(GNUInstallDirs)
    install(TARGETS quorvex RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    install(FILES "${QUORVEX_ROOT}/docs/quorvex.1"
        DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    install(FILES ${QUORVEX_EXAMPLE_TABLES} ${QUORVEX_EXAMPLE_TEXTS}
        DESTINATION "${CMAKE_INSTALL_DATADIR}/quorvex/examples")
    if(EXISTS "${QUORVEX_README}")
        install(FILES "${QUORVEX_README}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
    endif()

    set(CPACK_GENERATOR "DEB")
    set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEX_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    # Depends comes from the libraries the program really links
    # (dpkg-shlibdeps, from dpkg-dev; CPack also needs `file`).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_STRIP_FILES ON)
elseif(QUORVEX_PLATFORM STREQUAL "win32" OR QUORVEX_PLATFORM STREQUAL "dos")
    if(NOT QUORVEX_DELIVERABLE)
        message(AUTHOR_WARNING
            "QUORVEX_DELIVERABLE is not set: no install rules or ZIP for ${QUORVEX_PLATFORM}")
        return()
    endif()
    # One folder with a short name (DOS keeps to 8.3) holds the program, the
    # README and examples/; the default table would be quorvex.cxm in it.
    set(QUORVEX_ZIP_FOLDER "quorvex")
    install(PROGRAMS "${QUORVEX_DELIVERABLE}" DESTINATION "${QUORVEX_ZIP_FOLDER}")
    set(_quorvex_crlf_dir "${CMAKE_BINARY_DIR}/crlf")
    file(MAKE_DIRECTORY "${_quorvex_crlf_dir}/examples")
    if(EXISTS "${QUORVEX_README}")
        quorvex_copy_crlf("${QUORVEX_README}" "${_quorvex_crlf_dir}/README.TXT")
        install(FILES "${_quorvex_crlf_dir}/README.TXT" DESTINATION "${QUORVEX_ZIP_FOLDER}")
    else()
        message(AUTHOR_WARNING "no README at ${QUORVEX_README}: the ZIP goes without it")
    endif()
    set(_quorvex_texts "")
    foreach(_quorvex_text IN LISTS QUORVEX_EXAMPLE_TEXTS)
        get_filename_component(_quorvex_name "${_quorvex_text}" NAME)
        quorvex_copy_crlf("${_quorvex_text}" "${_quorvex_crlf_dir}/examples/${_quorvex_name}")
        list(APPEND _quorvex_texts "${_quorvex_crlf_dir}/examples/${_quorvex_name}")
    endforeach()
    install(FILES ${QUORVEX_EXAMPLE_TABLES} ${_quorvex_texts} DESTINATION "${QUORVEX_ZIP_FOLDER}/examples")

    set(CPACK_GENERATOR "ZIP")
    set(CPACK_PACKAGE_FILE_NAME "quorvex-${PROJECT_VERSION}-${QUORVEX_PLATFORM}")
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()

include(CPack)
