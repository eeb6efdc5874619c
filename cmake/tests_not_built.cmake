# SPDX-License-Identifier: MIT
# The one test of a tree configured without tests: it fails, so that ctest
# never reports an empty success.  Run as `cmake -P`.
message(FATAL_ERROR "this tree was configured with BUILD_TESTING=OFF: it has no tests "
        "(configure with -DBUILD_TESTING=ON, as tests/run_all.sh does)")
