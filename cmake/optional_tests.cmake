# SPDX-License-Identifier: MIT
# Tests and benchmarks are optional: the tool builds with a C++ compiler and
# CMake alone.
#
#   QUORVEX_TESTS       AUTO: tests whose libraries are found are built, the
#                       others show as skipped in ctest; ON: a missing
#                       library stops the configure step; OFF: no tests (and
#                       ctest fails, so that no run reads as green).
#   QUORVEX_BENCHMARKS  AUTO, ON, OFF likewise (native builds only).
#
# Under CI=true, AUTO counts as ON: what the tests need must be installed.
# The configure step ends with one list of what it left out and why.

set(QUORVEX_TESTS AUTO CACHE STRING "build the tests: AUTO, ON or OFF")
set_property(CACHE QUORVEX_TESTS PROPERTY STRINGS AUTO ON OFF)
set(QUORVEX_BENCHMARKS AUTO CACHE STRING "build the benchmarks: AUTO, ON or OFF")
set_property(CACHE QUORVEX_BENCHMARKS PROPERTY STRINGS AUTO ON OFF)
# Which groups of tests a build runs; the cross and second-compiler presets
# leave out those that only make sense once, on the native build.
set(QUORVEX_TEST_GROUPS "unit;e2e;reliability;packaging;valgrind;fuzz;build" CACHE STRING
    "groups of tests to configure: unit e2e reliability packaging valgrind fuzz build")

foreach(part QUORVEX_TESTS QUORVEX_BENCHMARKS)
    string(TOUPPER "${${part}}" value)
    if(NOT value MATCHES "^(AUTO|ON|OFF)$")
        message(FATAL_ERROR "${part} is '${${part}}'; it takes AUTO, ON or OFF")
    endif()
    set(${part}_MODE ${value})
endforeach()

# BUILD_TESTING=OFF on the command line means no tests, as CMake users expect.
if(DEFINED CACHE{BUILD_TESTING} AND NOT BUILD_TESTING)
    set(QUORVEX_TESTS_MODE OFF)
endif()
if(QUORVEX_TESTS_MODE STREQUAL "OFF")
    set(QUORVEX_BUILD_TESTS OFF)
else()
    set(QUORVEX_BUILD_TESTS ON)
endif()
# The cross builds' rules read BUILD_TESTING (include(CTest)); it follows.
set(BUILD_TESTING ${QUORVEX_BUILD_TESTS})
enable_testing()

set_property(GLOBAL PROPERTY QUORVEX_LEFT_OUT "")

# Every test of every build is registered here: quorvex_driver_test(NAME
# SCRIPT ARGS...), SCRIPT a path below tests/ (or an absolute one) run by
# Python (.py) or bash (.sh), or a program, run as it is.  The keywords
# TIMEOUT, LABELS, ENVIRONMENT, FIXTURES_SETUP, FIXTURES_REQUIRED,
# FIXTURES_CLEANUP and RUN_SERIAL set those properties.  A test that cannot
# run here exits 77, which ctest shows as skipped.
function(quorvex_driver_test name script)
    cmake_parse_arguments(PARSE_ARGV 2 test "RUN_SERIAL" "TIMEOUT"
        "LABELS;ENVIRONMENT;FIXTURES_SETUP;FIXTURES_REQUIRED;FIXTURES_CLEANUP")
    if(NOT IS_ABSOLUTE "${script}" AND NOT script MATCHES "^\\$<")
        set(script ${QUORVEX_SOURCE_ROOT}/tests/${script})
    endif()
    if(script MATCHES "\\.py$")
        set(command ${Python3_EXECUTABLE} ${script})
    elseif(script MATCHES "\\.sh$")
        set(command bash ${script})
    else()
        set(command ${script})
    endif()
    # A generator expression's list (a target's objects) becomes arguments.
    add_test(NAME ${name} COMMAND ${command} ${test_UNPARSED_ARGUMENTS} COMMAND_EXPAND_LISTS)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77 RUN_SERIAL ${test_RUN_SERIAL})
    foreach(property TIMEOUT LABELS ENVIRONMENT FIXTURES_SETUP FIXTURES_REQUIRED FIXTURES_CLEANUP)
        if(DEFINED test_${property})
            set_property(TEST ${name} PROPERTY ${property} ${test_${property}})
        endif()
    endforeach()
endfunction()

# Notes one part left out of this build, for the closing list.
function(quorvex_left_out what why)
    set_property(GLOBAL APPEND PROPERTY QUORVEX_LEFT_OUT "${what}: ${why}")
endfunction()

# Finds a package the tests or benchmarks need; what is missing is handled
# by quorvex_skipped_test or quorvex_missing below.
macro(quorvex_find package)
    find_package(${package} QUIET ${ARGN})
endmacro()

# Something a test or benchmark needs is missing: the caller leaves it out,
# but in ON mode, and in AUTO under CI=true (where what the suite needs is
# meant to be installed), the configure step stops here.  Every part left
# out for a missing library or tool comes through this function.
function(quorvex_missing mode what why)
    if(mode STREQUAL "ON" OR (mode STREQUAL "AUTO" AND "$ENV{CI}" STREQUAL "true"))
        message(FATAL_ERROR "${what}: ${why}, and this build requires it "
                "(QUORVEX_TESTS / QUORVEX_BENCHMARKS ON, or CI=true)")
    endif()
endfunction()

# A test left out for want of a library or a tool: it shows as skipped in
# ctest (exit 77), and fails under CI=true.  In ON mode the configure step
# stops instead.
function(quorvex_skipped_test name why)
    quorvex_missing(${QUORVEX_TESTS_MODE} ${name} "${why}")
    quorvex_driver_test(${name} skipped.sh "${name}: ${why}")
    quorvex_left_out("${name}" "${why} (shows as skipped)")
endfunction()

if(NOT QUORVEX_BUILD_TESTS)
    # A tree without tests must not pass ctest.
    quorvex_driver_test(tests_not_built skipped.sh --fail
        "this build was configured with QUORVEX_TESTS=OFF: it has no tests")
    quorvex_left_out("tests" "QUORVEX_TESTS=OFF (ctest fails here)")
endif()

# The kernel benchmarks, for the native builds.
function(quorvex_benchmarks)
    if(QUORVEX_BENCHMARKS_MODE STREQUAL "OFF")
        return()
    endif()
    quorvex_find(benchmark)
    if(benchmark_FOUND)
        add_subdirectory(bench)
        return()
    endif()
    quorvex_missing(${QUORVEX_BENCHMARKS_MODE} benchmarks
        "Google Benchmark not found (Debian: libbenchmark-dev)")
    if(QUORVEX_BUILD_TESTS)
        quorvex_skipped_test(bench_smoke
            "Google Benchmark not found (Debian: libbenchmark-dev), so the benchmarks are not built")
    else()
        quorvex_left_out("benchmarks" "Google Benchmark not found (Debian: libbenchmark-dev)")
    endif()
endfunction()

function(quorvex_report_skipped)
    get_property(left_out GLOBAL PROPERTY QUORVEX_LEFT_OUT)
    if(left_out)
        message(STATUS "Quorvex: the tool is built; left out of this build:")
        foreach(line IN LISTS left_out)
            message(STATUS "  - ${line}")
        endforeach()
    else()
        message(STATUS "Quorvex: nothing left out of this build")
    endif()
endfunction()
