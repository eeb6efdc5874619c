# SPDX-License-Identifier: MIT
# Install rules and CPack packages.
#
# posix:      the quorvex and qvtable targets, their man pages, the licence
#             (as a Debian copyright file), the Debian changelog and the
#             examples under the usual prefix layout; `cpack -G DEB` makes a
#             Debian package.
# win32, dos: the finished program named in QUORVEX_DELIVERABLE (and the
#             table tool in QUORVEX_QVTABLE_DELIVERABLE, with its man page),
#             a short read-me, the licence and the examples, with text files
#             in CR LF and 8.3 names; `cpack` makes a ZIP.
#
# Paths are taken from this file's own place, so a scratch project can
# include it with a stand-in deliverable (tests/packaging does).
#
# Packages are reproducible: with SOURCE_DATE_EPOCH set (the last commit's
# time), CPack gives every file in them that time, and packaging_post.cmake
# takes out what the file system and the umask would add.

get_filename_component(QUORVEX_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(QUORVEX_PACKAGING "${QUORVEX_ROOT}/packaging")

set(QUORVEX_README "${QUORVEX_ROOT}/README.md" CACHE FILEPATH
    "README installed with the POSIX build (skipped while it does not exist)")
# The maintainer is the project, reached at an address the packager gives;
# Debian's DEBEMAIL or EMAIL from the environment when none is given.
set(_quorvex_email "$ENV{DEBEMAIL}")
if(_quorvex_email STREQUAL "")
    set(_quorvex_email "$ENV{EMAIL}")
endif()
set(QUORVEX_MAINTAINER_EMAIL "${_quorvex_email}" CACHE STRING
    "address of the maintainer in the Debian package (default: DEBEMAIL or EMAIL)")
set(QUORVEX_MAINTAINER "Quorvex developers <${QUORVEX_MAINTAINER_EMAIL}>")

# The example tables are bytes, never converted; the sample is text.
set(QUORVEX_EXAMPLE_TABLES
    "${QUORVEX_ROOT}/examples/rot13.cxm"
    "${QUORVEX_ROOT}/examples/rot47.cxm"
    "${QUORVEX_ROOT}/examples/case.cxm")
set(QUORVEX_EXAMPLE_TEXTS
    "${QUORVEX_ROOT}/examples/sample.txt")

# Files that take part in the configuration: editing one configures again.
function(quorvex_configure_depends)
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY
        CMAKE_CONFIGURE_DEPENDS ${ARGN})
endfunction()

# Copies the text file `source` to `target` with every line ending in CR LF
# (an existing CR LF stays one).  Done at configure time.
function(quorvex_copy_crlf source target)
    file(READ "${source}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${target}" "${text}")
    quorvex_configure_depends("${source}")
endfunction()

set(CPACK_PACKAGE_NAME "quorvex")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Quorvex developers")
set(CPACK_PACKAGE_CONTACT "${QUORVEX_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${QUORVEX_ROOT}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "exchange bytes in a file in place through a table of byte pairs")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorvex rewrites a file where it lies: every byte that a pair of its table\n"
    "file matches is replaced by the other member of the pair, and the file\n"
    "keeps its size.  The table file is a plain sequence of byte pairs.  Example\n"
    "tables for ROT13, ROT47 and swapping letter case are included, and qvtable\n"
    "writes tables from two sets of bytes, as tr takes them, and shows what a\n"
    "table does.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
# Folders 0755 and files 0644 whatever the umask, so that packages compare.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Refuses a Debian package without a maintainer address.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging_stage.cmake")
# Makes the packages again so that no file system leaves its mark on them.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/packaging_post.cmake")

if(QUORVEX_PLATFORM STREQUAL "posix")
    include(GNUInstallDirs)
    set(_quorvex_doc "${CMAKE_BINARY_DIR}/doc")
    file(MAKE_DIRECTORY "${_quorvex_doc}")

    # Machine-readable copyright: the licence's text as its License paragraph.
    file(STRINGS "${QUORVEX_ROOT}/LICENSE" _quorvex_lines)
    set(QUORVEX_LICENSE_PARAGRAPHS "")
    set(_quorvex_in_grant OFF)
    foreach(_quorvex_line IN LISTS _quorvex_lines)
        if(_quorvex_line MATCHES "^Permission ")
            set(_quorvex_in_grant ON)
        endif()
        if(_quorvex_in_grant)
            if(_quorvex_line STREQUAL "")
                set(_quorvex_line ".")
            endif()
            string(APPEND QUORVEX_LICENSE_PARAGRAPHS " ${_quorvex_line}\n")
        endif()
    endforeach()
    string(STRIP "${QUORVEX_LICENSE_PARAGRAPHS}" QUORVEX_LICENSE_PARAGRAPHS)
    string(PREPEND QUORVEX_LICENSE_PARAGRAPHS " ")
    configure_file("${QUORVEX_PACKAGING}/debian/copyright.in" "${_quorvex_doc}/copyright" @ONLY)
    quorvex_configure_depends("${QUORVEX_ROOT}/LICENSE")

    # The man page and the changelog go in compressed, as gzip -9n makes
    # them (no name, no time stamp).
    set(_quorvex_gz "${_quorvex_doc}/quorvex.1.gz")
    add_custom_command(OUTPUT "${_quorvex_gz}"
        COMMAND "${CMAKE_COMMAND}" -E copy "${QUORVEX_ROOT}/docs/quorvex.1" "${_quorvex_doc}/quorvex.1"
        COMMAND gzip -9nf "${_quorvex_doc}/quorvex.1"
        DEPENDS "${QUORVEX_ROOT}/docs/quorvex.1" VERBATIM)
    install(FILES "${_quorvex_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    # The table tool's page likewise.
    add_custom_command(OUTPUT "${_quorvex_doc}/qvtable.1.gz"
        COMMAND "${CMAKE_COMMAND}" -E copy "${QUORVEX_ROOT}/docs/qvtable.1" "${_quorvex_doc}/qvtable.1"
        COMMAND gzip -9nf "${_quorvex_doc}/qvtable.1"
        DEPENDS "${QUORVEX_ROOT}/docs/qvtable.1" VERBATIM)
    list(APPEND _quorvex_gz "${_quorvex_doc}/qvtable.1.gz")
    install(FILES "${_quorvex_doc}/qvtable.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    if(QUORVEX_MAINTAINER_EMAIL STREQUAL "")
        message(STATUS "No QUORVEX_MAINTAINER_EMAIL: no Debian changelog, and cpack -G DEB refuses")
    else()
        # A native package: its Debian changelog is changelog.gz, signed by
        # the maintainer.
        configure_file("${QUORVEX_PACKAGING}/debian/changelog.in" "${_quorvex_doc}/changelog" @ONLY)
        add_custom_command(OUTPUT "${_quorvex_doc}/changelog.gz"
            COMMAND gzip -9nkf "${_quorvex_doc}/changelog"
            DEPENDS "${_quorvex_doc}/changelog" VERBATIM)
        list(APPEND _quorvex_gz "${_quorvex_doc}/changelog.gz")
        install(FILES "${_quorvex_doc}/changelog.gz" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
    endif()
    add_custom_target(quorvex_docs ALL DEPENDS ${_quorvex_gz})

    install(TARGETS quorvex qvtable RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    # A stripped install (cpack, cmake --install --strip) also drops the
    # compiler's .comment note, as Debian's own packages do.
    foreach(_quorvex_program quorvex qvtable)
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${_quorvex_program}>\"
                RESULT_VARIABLE _quorvex_status)
            if(_quorvex_status)
                message(FATAL_ERROR \"objcopy failed: \${_quorvex_status}\")
            endif()
        endif()")
    endforeach()
    install(FILES "${_quorvex_doc}/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
    install(FILES ${QUORVEX_EXAMPLE_TABLES} ${QUORVEX_EXAMPLE_TEXTS}
        DESTINATION "${CMAKE_INSTALL_DOCDIR}/examples")
    if(EXISTS "${QUORVEX_README}")
        install(FILES "${QUORVEX_README}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
    endif()
    # lintian's override is for the Debian package alone: a component that
    # `cmake --install` leaves out, and that cpack adds to the rest.
    install(FILES "${QUORVEX_PACKAGING}/debian/lintian-overrides"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME quorvex
        COMPONENT debian EXCLUDE_FROM_ALL)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/"
        "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

    set(CPACK_GENERATOR "DEB")
    set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEX_MAINTAINER}")
    set(CPACK_QUORVEX_REFUSE_DEB "")
    if(QUORVEX_MAINTAINER_EMAIL STREQUAL "")
        set(CPACK_QUORVEX_REFUSE_DEB
            "no maintainer address: configure with -DQUORVEX_MAINTAINER_EMAIL=ADDRESS")
    endif()
    set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
    set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
    # Depends comes from the libraries the program really links
    # (dpkg-shlibdeps, from dpkg-dev; CPack also needs `file`): none for the
    # static program.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The static program carries the C library's code, so the package names
    # the source it came from in Built-Using, as Debian asks of statically
    # linked packages: the source of the package that holds the libc.a the
    # compiler links.  packaging_post.cmake writes the field.
    set(CPACK_QUORVEX_BUILT_USING "")
    if(QUORVEX_STATIC)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libc.a
            OUTPUT_VARIABLE _quorvex_libc OUTPUT_STRIP_TRAILING_WHITESPACE)
        file(REAL_PATH "${_quorvex_libc}" _quorvex_libc)
        execute_process(COMMAND dpkg-query -S "${_quorvex_libc}"
            OUTPUT_VARIABLE _quorvex_owner RESULT_VARIABLE _quorvex_status ERROR_QUIET)
        if(_quorvex_status EQUAL 0 AND _quorvex_owner MATCHES "^([^:,]+)")
            execute_process(COMMAND dpkg-query -W "--showformat=\${source:Package} (= \${source:Version})"
                "${CMAKE_MATCH_1}"
                OUTPUT_VARIABLE CPACK_QUORVEX_BUILT_USING RESULT_VARIABLE _quorvex_status ERROR_QUIET)
        endif()
        if(NOT _quorvex_status EQUAL 0 OR CPACK_QUORVEX_BUILT_USING STREQUAL "")
            set(CPACK_QUORVEX_BUILT_USING "")
            message(STATUS "No Debian package holds ${_quorvex_libc}: the Debian package "
                    "gets no Built-Using field")
        endif()
    endif()
    set(CPACK_STRIP_FILES ON)
elseif(QUORVEX_PLATFORM STREQUAL "win32" OR QUORVEX_PLATFORM STREQUAL "dos")
    if(NOT QUORVEX_DELIVERABLE)
        message(AUTHOR_WARNING
            "QUORVEX_DELIVERABLE is not set: no install rules or ZIP for ${QUORVEX_PLATFORM}")
        return()
    endif()
    # One folder with a short name (DOS keeps to 8.3) holds the program, the
    # read-me, the licence and examples/; the default table would be
    # quorvex.cxm in it.
    set(QUORVEX_ZIP_FOLDER "quorvex")
    get_filename_component(QUORVEX_PROGRAM "${QUORVEX_DELIVERABLE}" NAME)
    get_filename_component(_quorvex_stem "${QUORVEX_DELIVERABLE}" NAME_WE)
    set(QUORVEX_DEFAULT_TABLE "${_quorvex_stem}.cxm")
    if(QUORVEX_PLATFORM STREQUAL "win32")
        set(QUORVEX_SYSTEM "32-bit Windows (console)")
    else()
        set(QUORVEX_SYSTEM "DOS (386 or later)")
    endif()
    install(PROGRAMS "${QUORVEX_DELIVERABLE}" DESTINATION "${QUORVEX_ZIP_FOLDER}")
    set(_quorvex_crlf_dir "${CMAKE_BINARY_DIR}/crlf")
    file(MAKE_DIRECTORY "${_quorvex_crlf_dir}/examples")
    # The table tool beside it, with its man page as text in CR LF.
    set(QUORVEX_QVTABLE_NOTE "")
    if(QUORVEX_QVTABLE_DELIVERABLE)
        get_filename_component(_quorvex_qvtable "${QUORVEX_QVTABLE_DELIVERABLE}" NAME)
        install(PROGRAMS "${QUORVEX_QVTABLE_DELIVERABLE}" DESTINATION "${QUORVEX_ZIP_FOLDER}")
        quorvex_copy_crlf("${QUORVEX_ROOT}/docs/qvtable.1" "${_quorvex_crlf_dir}/QVTABLE.1")
        install(FILES "${_quorvex_crlf_dir}/QVTABLE.1" DESTINATION "${QUORVEX_ZIP_FOLDER}")
        set(QUORVEX_QVTABLE_NOTE "
${_quorvex_qvtable} writes tables from two sets of bytes and shows
what a table does; its manual is QVTABLE.1 (type ${_quorvex_qvtable} --help).
")
    endif()
    configure_file("${QUORVEX_PACKAGING}/readme.txt.in" "${_quorvex_crlf_dir}/readme.lf" @ONLY)
    quorvex_copy_crlf("${_quorvex_crlf_dir}/readme.lf" "${_quorvex_crlf_dir}/README.TXT")
    quorvex_copy_crlf("${QUORVEX_ROOT}/LICENSE" "${_quorvex_crlf_dir}/LICENSE.TXT")
    install(FILES "${_quorvex_crlf_dir}/README.TXT" "${_quorvex_crlf_dir}/LICENSE.TXT"
        DESTINATION "${QUORVEX_ZIP_FOLDER}")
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

    # The ZIP, built by cpack and opened: names, licence, line ends.
    if(BUILD_TESTING)
        quorvex_driver_test(package_zip packaging/check_packaging.py zip
            --build ${CMAKE_BINARY_DIR} --cpack ${CMAKE_CPACK_COMMAND} --platform ${QUORVEX_PLATFORM}
            --exe ${QUORVEX_DELIVERABLE} --source ${QUORVEX_ROOT} TIMEOUT 120)
    endif()
endif()

include(CPack)
