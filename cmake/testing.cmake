# SPDX-License-Identifier: MIT
# The tests and benchmarks, behind CMake's own BUILD_TESTING.  It is off by
# default, so that the tool builds with a C++ compiler and CMake alone; the
# test command (tests/run_all.sh) turns it on.  When it is on, everything the
# tests need must be found: a missing library or tool stops the configure
# step, naming the Debian package to install.  When it is off, ctest fails,
# so that a tree without tests never reads as green.
option(BUILD_TESTING "build the tests and benchmarks (needs GoogleTest, Google Benchmark, Python 3 and more: tests/packages/)" OFF)
# Which groups of tests a build runs; the cross and second-compiler presets
# leave out those that only make sense once, on the native build.
set(QUORVEX_TEST_GROUPS "unit;e2e;reliability;packaging;valgrind;fuzz;build;powercut;bench" CACHE STRING
    "groups of tests to configure: unit e2e reliability packaging valgrind fuzz build powercut bench")
enable_testing()

if(NOT BUILD_TESTING)
    add_test(NAME tests_not_built COMMAND ${CMAKE_COMMAND} -P ${QUORVEX_SOURCE_ROOT}/cmake/tests_not_built.cmake)
    message(STATUS "Quorvex: BUILD_TESTING is OFF: the tool alone is built, and ctest fails here "
            "(-DBUILD_TESTING=ON builds the tests; tests/run_all.sh does)")
endif()

# Every test of every build is registered here: quorvex_driver_test(NAME
# SCRIPT ARGS...), SCRIPT a path below tests/ (or an absolute one) run by
# Python (.py) or bash (.sh), or a program, run as it is.  The keywords
# TIMEOUT, LABELS, ENVIRONMENT, FIXTURES_SETUP, FIXTURES_REQUIRED,
# FIXTURES_CLEANUP and RUN_SERIAL set those properties.  Every test gets
# tests/ on PYTHONPATH, for the drivers' shared package (tests/qvtest).  A
# test that cannot run here exits 77, which ctest shows as skipped; under
# CI=true it fails instead (tests/qvtest/not_run.py).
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
    set_property(TEST ${name} PROPERTY ENVIRONMENT PYTHONPATH=${QUORVEX_SOURCE_ROOT}/tests
                 ${test_ENVIRONMENT})
    foreach(property TIMEOUT LABELS FIXTURES_SETUP FIXTURES_REQUIRED FIXTURES_CLEANUP)
        if(DEFINED test_${property})
            set_property(TEST ${name} PROPERTY ${property} ${test_${property}})
        endif()
    endforeach()
endfunction()

# The required finds of the tests: each stops the configure step when what
# it looks for is missing, naming what to install.
#   quorvex_require_package(PACKAGE "WHAT (Debian: PACKAGES)" [find_package arguments...])
#   quorvex_require_program(VARIABLE "WHAT (Debian: PACKAGES)" NAMES...)
macro(quorvex_require_package package what)
    find_package(${package} QUIET ${ARGN})
    if(NOT ${package}_FOUND)
        message(FATAL_ERROR "BUILD_TESTING is ON, and ${what} is not found: install it, "
                "or configure with -DBUILD_TESTING=OFF to build the tool alone")
    endif()
endmacro()
function(quorvex_require_program variable what)
    find_program(${variable} NAMES ${ARGN})
    if(NOT ${variable})
        message(FATAL_ERROR "BUILD_TESTING is ON, and ${what} is not found: install it, "
                "or configure with -DBUILD_TESTING=OFF to build the tool alone")
    endif()
endfunction()

# Whether a group of tests is configured here.
function(quorvex_group_wanted group out_var)
    if(BUILD_TESTING AND group IN_LIST QUORVEX_TEST_GROUPS)
        set(${out_var} ON PARENT_SCOPE)
    else()
        set(${out_var} OFF PARENT_SCOPE)
    endif()
endfunction()

if(BUILD_TESTING)
    # Every build's tests have Python drivers.
    quorvex_require_package(Python3 "Python 3 (Debian: python3)" COMPONENTS Interpreter)
endif()
