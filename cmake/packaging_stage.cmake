# SPDX-License-Identifier: MIT
# Run by cpack between staging the files and archiving them (see
# CPACK_PRE_BUILD_SCRIPTS in packaging.cmake): a Debian package needs a
# maintainer address, and none was configured.

if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_QUORVEX_REFUSE_DEB)
    message(FATAL_ERROR "quorvex: ${CPACK_QUORVEX_REFUSE_DEB}")
endif()
