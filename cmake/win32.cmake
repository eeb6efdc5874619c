# SPDX-License-Identifier: MIT
# The 32-bit Windows console build: quorvex.exe from the core and the win32
# platform layer, linked against system DLLs only (msvcrt.dll and
# KERNEL32.dll), and its tests under Wine.

enable_language(RC)

set(QUORVEX_WIN32_SOURCES ${CMAKE_SOURCE_DIR}/src/platform/win32)
# The layer: its files, and the form of the record it shares with POSIX.
set(QUORVEX_WIN32_LAYER ${QUORVEX_WIN32_SOURCES}/win32_files.cpp
    ${QUORVEX_WIN32_SOURCES}/win32_records.cpp ${QUORVEX_WIN32_SOURCES}/win32_streams.cpp
    ${QUORVEX_WIN32_SOURCES}/win32_startup.cpp ${CMAKE_SOURCE_DIR}/src/platform/record_slots.cpp)
add_executable(quorvex ${QUORVEX_WIN32_LAYER}
    ${CMAKE_SOURCE_DIR}/src/platform/one_worker.cpp ${QUORVEX_TOOL_ENTRY}
    ${QUORVEX_WIN32_SOURCES}/quorvex.rc)
# The manifest and version information; the version is the project's, which
# the banner shows too.
target_include_directories(quorvex PRIVATE ${QUORVEX_WIN32_SOURCES})
set_source_files_properties(${QUORVEX_WIN32_SOURCES}/quorvex.rc PROPERTIES
    COMPILE_DEFINITIONS "QUORVEX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};QUORVEX_VERSION_MINOR=${PROJECT_VERSION_MINOR};QUORVEX_VERSION_TEXT=${PROJECT_VERSION}"
    OBJECT_DEPENDS ${QUORVEX_WIN32_SOURCES}/quorvex.manifest)

# No source or build folder is written into the program, so two builds from
# different folders give the same bytes.  Stack protection with the guard
# and failure routine of the win32 layer (not libssp's, which needs
# ADVAPI32.dll); the link does not name libssp.
set(QUORVEX_WIN32_CODE_FLAGS -fstack-protector-strong
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
target_compile_options(quorvex PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_TOOL_FLAGS}
    -municode ${QUORVEX_WIN32_CODE_FLAGS}>)
target_compile_options(quorvex_core PRIVATE ${QUORVEX_WIN32_CODE_FLAGS})
target_link_libraries(quorvex PRIVATE quorvex_core)
# -municode: the wide start-up (wmain, the arguments as UTF-16 from msvcrt).
# Nothing of libgcc or libstdc++ may be needed as a DLL at run time.
# ASLR, DEP and terminal-server awareness; no SEH handler may lie in the
# image; no run-time patching of the image at start; no time stamp in the
# header.
target_link_options(quorvex PRIVATE -municode -static -static-libgcc -static-libstdc++
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware -Wl,--no-seh
    -Wl,--disable-runtime-pseudo-reloc -Wl,--no-insert-timestamp
    $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(quorvex PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The table tool, qvtable.exe: the same layer, start-up and options, with
# its own entry and resources.
add_executable(qvtable ${QUORVEX_WIN32_LAYER}
    ${CMAKE_SOURCE_DIR}/src/platform/one_worker.cpp ${QUORVEX_QVTABLE_ENTRY}
    ${QUORVEX_WIN32_SOURCES}/qvtable.rc)
target_include_directories(qvtable PRIVATE ${QUORVEX_WIN32_SOURCES})
set_source_files_properties(${QUORVEX_WIN32_SOURCES}/qvtable.rc PROPERTIES
    COMPILE_DEFINITIONS "QUORVEX_VERSION_MAJOR=${PROJECT_VERSION_MAJOR};QUORVEX_VERSION_MINOR=${PROJECT_VERSION_MINOR};QUORVEX_VERSION_TEXT=${PROJECT_VERSION}"
    OBJECT_DEPENDS ${QUORVEX_WIN32_SOURCES}/quorvex.manifest)
target_compile_options(qvtable PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_TOOL_FLAGS}
    -municode ${QUORVEX_WIN32_CODE_FLAGS}>)
target_compile_options(qvtable_core PRIVATE ${QUORVEX_WIN32_CODE_FLAGS})
target_link_libraries(qvtable PRIVATE qvtable_core quorvex_core)
target_link_options(qvtable PRIVATE -municode -static -static-libgcc -static-libstdc++
    -Wl,--dynamicbase -Wl,--nxcompat -Wl,--tsaware -Wl,--no-seh
    -Wl,--disable-runtime-pseudo-reloc -Wl,--no-insert-timestamp
    $<$<CONFIG:Release,MinSizeRel>:-s>)
set_target_properties(qvtable PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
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

# The tests run the program under Wine.
quorvex_require_program(QUORVEX_WINE "Wine (Debian: wine wine32:i386)" wine)
set(QUORVEX_WIN32_TESTS ${CMAKE_SOURCE_DIR}/tests/win32)

# The test helper: holds a file open while it starts a program, or starts one
# with a command line given byte for byte.
add_executable(qvhelp ${QUORVEX_WIN32_TESTS}/qvhelp.cpp)
target_compile_options(qvhelp PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(qvhelp PRIVATE -static -municode)
set_target_properties(qvhelp PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

# The program's imports, protection flags and resources, read from its PE
# image: no Wine needed.
quorvex_driver_test(win32_image win32/check_pe.py --objdump ${CMAKE_OBJDUMP} $<TARGET_FILE:quorvex>)
quorvex_driver_test(win32_image_qvtable win32/check_pe.py --objdump ${CMAKE_OBJDUMP}
    $<TARGET_FILE:qvtable>)

# Two clean builds of the whole tree in other folders give the same program.
quorvex_driver_test(win32_reproducible packaging/reproducible.py --preset win32
    --source ${CMAKE_SOURCE_DIR} --cmake ${CMAKE_COMMAND} TIMEOUT 600)

# The Wine runs share one folder of their own inside the build folder: the
# prefix, and the home and temporary folders Wine writes to, made fresh by
# the first test and removed by the last.  The Linux side runs in UTF-8, so
# Wine maps the test files' names; Windows programs see Wine's default ANSI
# code page, 1252, which the first test checks.
set(QUORVEX_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
set(QUORVEX_WINE_ENV QUORVEX_WINE_RUN=${QUORVEX_WINE_RUN}
    WINEPREFIX=${QUORVEX_WINE_RUN}/prefix HOME=${QUORVEX_WINE_RUN}/home
    TMPDIR=${QUORVEX_WINE_RUN}/tmp WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8
    WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d)
quorvex_driver_test(wine_prefix win32/wine_prefix.py --setup $<TARGET_FILE:qvhelp>
    FIXTURES_SETUP wine ENVIRONMENT ${QUORVEX_WINE_ENV} TIMEOUT 300)
quorvex_driver_test(wine_prefix_cleanup win32/wine_prefix.py --cleanup
    FIXTURES_CLEANUP wine ENVIRONMENT ${QUORVEX_WINE_ENV} TIMEOUT 120)
# What every other test under Wine is given.
set(under_wine FIXTURES_REQUIRED wine ENVIRONMENT ${QUORVEX_WINE_ENV})

# The stack protection: an overrun of a protected frame ends the process
# with STATUS_STACK_BUFFER_OVERRUN (0xC0000409; Linux sees its low byte, 9).
add_executable(stack_guard ${QUORVEX_WIN32_TESTS}/stack_guard.cpp
    ${QUORVEX_WIN32_LAYER})
target_include_directories(stack_guard PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(stack_guard PRIVATE -Wall -Wextra -Werror -municode -fstack-protector-strong)
target_link_options(stack_guard PRIVATE -static -municode)
set_target_properties(stack_guard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
quorvex_driver_test(win32_stack_guard_quiet win32/expect_status.py --status 0
    $<TARGET_FILE:stack_guard> ${under_wine} TIMEOUT 120)
quorvex_driver_test(win32_stack_guard_overrun win32/expect_status.py --status 9
    $<TARGET_FILE:stack_guard> overrun ${under_wine} TIMEOUT 120)
# The guard itself, over several runs: drawn, and another in every run.
quorvex_driver_test(win32_stack_guard_values win32/guard_values.py $<TARGET_FILE:stack_guard>
    ${under_wine} TIMEOUT 120)

# The layer's standard streams: which is a console, the progress line on
# one, and the bytes and UTF-16 units handed to files, pipes and consoles.
add_executable(console_probe ${QUORVEX_WIN32_TESTS}/console_probe.cpp
    ${QUORVEX_WIN32_LAYER} ${CMAKE_SOURCE_DIR}/src/output.cpp
    ${CMAKE_SOURCE_DIR}/src/progress.cpp)
target_include_directories(console_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(console_probe PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(console_probe PRIVATE -static -municode)
set_target_properties(console_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
quorvex_driver_test(win32_streams win32/stream_cases.py --probe $<TARGET_FILE:console_probe>
    ${under_wine} TIMEOUT 300)

# The exchange kernels as this 32-bit build compiles them, each one the
# processor offers against the portable lookup.
add_executable(kernel_check ${QUORVEX_WIN32_TESTS}/kernel_check.cpp
    ${QUORVEX_WIN32_LAYER} ${CMAKE_SOURCE_DIR}/src/platform/one_worker.cpp)
target_include_directories(kernel_check PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(kernel_check PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(kernel_check PRIVATE -static -municode)
target_link_libraries(kernel_check PRIVATE quorvex_core)
set_target_properties(kernel_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
quorvex_driver_test(win32_kernels win32/expect_status.py --status 0
    $<TARGET_FILE:kernel_check> ${under_wine} TIMEOUT 300)

# The layer's file calls and the surroundings Wine gives the program: the end
# write-back over a file cut under it (through layer_probe, which stops
# inside the write for the cut), the reason text's closing full stop in other
# scripts, Ctrl-C and SIGINT, a serial port as the table, the banner before a
# table that waits, the lock that Linux programs see, a start from a share,
# and qvtable --force before a read-only table.
add_executable(layer_probe ${QUORVEX_WIN32_TESTS}/layer_probe.cpp
    ${QUORVEX_WIN32_LAYER})
target_include_directories(layer_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(layer_probe PRIVATE QUORVEX_END_VIEW_HOOK)
target_compile_options(layer_probe PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(layer_probe PRIVATE -static -municode)
set_target_properties(layer_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
quorvex_driver_test(win32_layer win32/layer_cases.py --probe $<TARGET_FILE:layer_probe>
    --exe $<TARGET_FILE:quorvex> --helper $<TARGET_FILE:qvhelp> --qvtable $<TARGET_FILE:qvtable>
    --native ${CMAKE_SOURCE_DIR}/build/native/quorvex ${under_wine} TIMEOUT 600)

# SIGINT at random moments of the first tenth of a second, through Wine's
# start-up and the program's: no run stopped before its closing line may end
# with status 0.
quorvex_driver_test(win32_early_interrupt win32/early_interrupt.py --exe $<TARGET_FILE:quorvex>
    --runs 40 ${under_wine} TIMEOUT 300)

# Killed mid-run, then the same command: the file finished, the table
# applied once.
quorvex_driver_test(win32_killed_rerun win32/killed_rerun.py --exe $<TARGET_FILE:quorvex>
    --native ${CMAKE_SOURCE_DIR}/build/native/quorvex ${under_wine} TIMEOUT 600)

quorvex_driver_test(e2e_wine e2e/run_cases.py --runner wine --exe $<TARGET_FILE:quorvex>
    ${under_wine} TIMEOUT 900)
quorvex_driver_test(e2e_qvtable_wine e2e/qvtable_cases.py --runner wine
    --qvtable $<TARGET_FILE:qvtable> --quorvex $<TARGET_FILE:quorvex> ${under_wine} TIMEOUT 900)
quorvex_driver_test(win32_cases win32/run_win_cases.py
    --exe $<TARGET_FILE:quorvex> --helper $<TARGET_FILE:qvhelp> ${under_wine} TIMEOUT 900)
# The flush failing for real under Wine (fsync made to fail by a preloaded
# library) must end the run with status 5.
quorvex_driver_test(sync_fails_wine reliability/sync_fails.py --runner wine
    --exe $<TARGET_FILE:quorvex> ${under_wine} TIMEOUT 900)
# A medium that runs full part way through the pass: status 5, and the
# reason line says so.
quorvex_driver_test(full_medium_wine reliability/full_medium.py --runner wine
    --exe $<TARGET_FILE:quorvex> ${under_wine} TIMEOUT 900)

# The layer's record of a cut run, through record_probe: two slots, a torn
# one falling back to the other, none there, removal, and a folder that
# takes no new file.
add_executable(record_probe ${QUORVEX_WIN32_TESTS}/record_probe.cpp
    ${QUORVEX_WIN32_LAYER})
target_include_directories(record_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(record_probe PRIVATE -Wall -Wextra -Werror -municode)
target_link_options(record_probe PRIVATE -static -municode)
set_target_properties(record_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
quorvex_driver_test(win32_record win32/record_cases.py --probe $<TARGET_FILE:record_probe>
    ${under_wine} TIMEOUT 300)
