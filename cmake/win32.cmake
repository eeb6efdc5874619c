# SPDX-License-Identifier: MIT
# The 32-bit Windows console build: quorvex.exe from the core and the win32
# platform layer, linked against system DLLs only (msvcrt.dll and
# KERNEL32.dll), qvtable.exe beside it, and the programs its tests run
# (registered in tests/win32, run under Wine).

enable_language(RC)

set(QUORVEX_WIN32_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/win32)
# The layer: its files, and the form of the record it shares with POSIX.
set(QUORVEX_WIN32_LAYER ${QUORVEX_WIN32_SOURCES}/win32_files.cpp
    ${QUORVEX_WIN32_SOURCES}/win32_records.cpp ${QUORVEX_WIN32_SOURCES}/win32_streams.cpp
    ${QUORVEX_WIN32_SOURCES}/win32_startup.cpp ${CMAKE_SOURCE_DIR}/src/platform/record_slots.cpp)
# No source or build folder is written into the program, so two builds from
# different folders give the same bytes.  Stack protection with the guard
# and failure routine of the win32 layer (not libssp's, which needs
# ADVAPI32.dll); the link does not name libssp.
set(QUORVEX_WIN32_CODE_FLAGS -fstack-protector-strong
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
target_compile_options(quorvex_core PRIVATE ${QUORVEX_WIN32_CODE_FLAGS})
target_compile_options(qvtable_core PRIVATE ${QUORVEX_WIN32_CODE_FLAGS})

# One program of the build, NAME.exe in the build folder: the layer, the
# start-up and the core, with its entry (program_main) and its resources
# (the manifest and version information; the version is the project's,
# which the banner shows too).
function(quorvex_win32_program name entry resources)
    add_executable(${name} ${QUORVEX_WIN32_LAYER}
        ${CMAKE_SOURCE_DIR}/src/platform/one_worker.cpp ${entry} ${resources})
    target_include_directories(${name} PRIVATE ${QUORVEX_WIN32_SOURCES})
    set_source_files_properties(${resources} PROPERTIES
        COMPILE_DEFINITIONS "QUORVEX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};QUORVEX_VERSION_MINOR=${PROJECT_VERSION_MINOR};QUORVEX_VERSION_TEXT=${PROJECT_VERSION}"
        OBJECT_DEPENDS ${QUORVEX_WIN32_SOURCES}/quorvex.manifest)
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_TOOL_FLAGS}
        -municode ${QUORVEX_WIN32_CODE_FLAGS}>)
    target_link_libraries(${name} PRIVATE quorvex_core)
    # -municode: the wide start-up (wmain, the arguments as UTF-16 from
    # msvcrt).  Nothing of libgcc or libstdc++ may be needed as a DLL at run
    # time.  ASLR, DEP and terminal-server awareness; no SEH handler may lie
    # in the image; no run-time patching of the image at start; no time
    # stamp in the header.
    target_link_options(${name} PRIVATE -municode -static -static-libgcc -static-libstdc++
        -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware -Wl,--no-seh
        -Wl,--disable-runtime-pseudo-reloc -Wl,--no-insert-timestamp
        $<$<CONFIG:Release,MinSizeRel>:-s>)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

quorvex_win32_program(quorvex ${QUORVEX_TOOL_ENTRY} ${QUORVEX_WIN32_SOURCES}/quorvex.rc)
# The table tool, qvtable.exe, with the table tool's part of the core.
quorvex_win32_program(qvtable ${QUORVEX_QVTABLE_ENTRY} ${QUORVEX_WIN32_SOURCES}/qvtable.rc)
target_link_libraries(qvtable PRIVATE qvtable_core)
set(QUORVEX_QVTABLE_DELIVERABLE ${CMAKE_BINARY_DIR}/qvtable.exe)

set(QUORVEX_DELIVERABLE ${CMAKE_BINARY_DIR}/quorvex.exe)

# The floor of bench/compare.py's Wine condition: a plain 64 KiB
# ReadFile/WriteFile loop on one handle, flushed at the end.
add_executable(win_floor ${CMAKE_SOURCE_DIR}/bench/win_floor.cpp)
target_compile_options(win_floor PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(win_floor PRIVATE -static -municode)
set_target_properties(win_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

if(NOT BUILD_TESTING)
    return()
endif()

# The test programs; their tests are registered in tests/win32.
set(QUORVEX_WIN32_TESTS ${CMAKE_SOURCE_DIR}/tests/win32)

# The test helper: holds a file open while it starts a program, or starts one
# with a command line given byte for byte.
add_executable(qvhelp ${QUORVEX_WIN32_TESTS}/qvhelp.cpp)
target_compile_options(qvhelp PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(qvhelp PRIVATE -static -municode)
set_target_properties(qvhelp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The stack protection: a program with a protected frame it can overrun.
add_executable(stack_guard ${QUORVEX_WIN32_TESTS}/stack_guard.cpp
    ${QUORVEX_WIN32_LAYER})
target_include_directories(stack_guard PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(stack_guard PRIVATE -Wall -Wextra -Werror -municode -fstack-protector-strong)
target_link_options(stack_guard PRIVATE -static -municode)
set_target_properties(stack_guard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The layer's standard streams, through the layer and the core's output.
add_executable(console_probe ${QUORVEX_WIN32_TESTS}/console_probe.cpp
    ${QUORVEX_WIN32_LAYER} ${CMAKE_SOURCE_DIR}/src/output.cpp
    ${CMAKE_SOURCE_DIR}/src/progress.cpp)
target_include_directories(console_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(console_probe PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(console_probe PRIVATE -static -municode)
set_target_properties(console_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The exchange kernels as this 32-bit build compiles them.
add_executable(kernel_check ${QUORVEX_WIN32_TESTS}/kernel_check.cpp
    ${QUORVEX_WIN32_LAYER} ${CMAKE_SOURCE_DIR}/src/platform/one_worker.cpp)
target_include_directories(kernel_check PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(kernel_check PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(kernel_check PRIVATE -static -municode)
target_link_libraries(kernel_check PRIVATE quorvex_core)
set_target_properties(kernel_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The layer's file calls, with a hook that stops inside the end write-back
# for a cut.
add_executable(layer_probe ${QUORVEX_WIN32_TESTS}/layer_probe.cpp
    ${QUORVEX_WIN32_LAYER})
target_include_directories(layer_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(layer_probe PRIVATE QUORVEX_END_VIEW_HOOK)
target_compile_options(layer_probe PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(layer_probe PRIVATE -static -municode)
set_target_properties(layer_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The layer's record of a cut run.
add_executable(record_probe ${QUORVEX_WIN32_TESTS}/record_probe.cpp
    ${QUORVEX_WIN32_LAYER})
target_include_directories(record_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(record_probe PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(record_probe PRIVATE -static -municode)
set_target_properties(record_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_subdirectory(tests/win32)
