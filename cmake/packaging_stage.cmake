# SPDX-License-Identifier: MIT
# Run by cpack between staging the files and archiving them (see
# CPACK_PRE_BUILD_SCRIPTS in packaging.cmake).
#
# With SOURCE_DATE_EPOCH set, every staged file and folder takes that time,
# so that two builds of one commit give the same archive.

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_QUORVEX_REFUSE_DEB)
    message(FATAL_ERROR "quorvex: ${CPACK_QUORVEX_REFUSE_DEB}")
endif()

if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    return()
endif()
file(GLOB_RECURSE _staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(APPEND _staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${_staged}
    RESULT_VARIABLE _status)
if(_status)
    message(FATAL_ERROR "touch failed: ${_status}")
endif()
