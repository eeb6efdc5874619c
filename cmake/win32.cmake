# SPDX-License-Identifier: MIT
# The 32-bit Windows console build: quorvex.exe from the core and the win32
# platform layer, linked against msvcrt.dll and KERNEL32.dll only, and its
# tests under Wine.

add_executable(quorvex src/platform/win32/platform_win32.cpp)
target_compile_options(quorvex PRIVATE ${QUORVEX_TOOL_FLAGS})
target_link_libraries(quorvex PRIVATE quorvex_core)
# Nothing of libgcc or libstdc++ may be needed as a DLL at run time.
target_link_options(quorvex PRIVATE -static -static-libgcc -static-libstdc++
    $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(quorvex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

set(QUORVEX_DELIVERABLE ${CMAKE_BINARY_DIR}/quorvex.exe)

include(CTest)
if(NOT BUILD_TESTING)
    return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUORVEX_WIN32_TESTS ${CMAKE_SOURCE_DIR}/tests/win32)

# The test helper: holds a file open while it starts a program, or starts one
# with a command line given byte for byte.
add_executable(qvhelp ${QUORVEX_WIN32_TESTS}/qvhelp.cpp)
target_compile_options(qvhelp PRIVATE -Wall -Wextra -Werror)
target_link_options(qvhelp PRIVATE -static)
set_target_properties(qvhelp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The program's imports, read from its PE header: no Wine needed.
add_test(NAME win32_imports
    COMMAND Python3::Interpreter ${QUORVEX_WIN32_TESTS}/check_pe.py
            --objdump ${CMAKE_OBJDUMP} $<TARGET_FILE:quorvex>)

# One Wine prefix inside the build folder, made once per test run; the tests
# under Wine need it and fail (they never skip) when Wine is missing.
set(QUORVEX_WINE_ENV WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEARCH=win32 WINEDEBUG=-all)
add_test(NAME wine_prefix
    COMMAND Python3::Interpreter ${QUORVEX_WIN32_TESTS}/wine_prefix.py
            --probe $<TARGET_FILE:qvhelp>)
set_tests_properties(wine_prefix PROPERTIES
    FIXTURES_SETUP wine ENVIRONMENT "${QUORVEX_WINE_ENV}" TIMEOUT 300)

add_test(NAME e2e_wine
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/e2e/run_cases.py
            --runner wine --exe $<TARGET_FILE:quorvex>)
add_test(NAME win32_cases
    COMMAND Python3::Interpreter ${QUORVEX_WIN32_TESTS}/run_win_cases.py
            --exe $<TARGET_FILE:quorvex> --helper $<TARGET_FILE:qvhelp>)
set_tests_properties(e2e_wine win32_cases PROPERTIES
    FIXTURES_REQUIRED wine ENVIRONMENT "${QUORVEX_WINE_ENV}" TIMEOUT 900)
