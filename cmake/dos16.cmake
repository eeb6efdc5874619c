# SPDX-License-Identifier: MIT
# The 16-bit DOS real-mode build: build/dos16/QUORVEX.EXE, small model,
# tested under DOSBox.  The core is compiled unchanged; only
# src/platform/dos is DOS-specific.
enable_language(ASM)

target_compile_definitions(quorvex_core PUBLIC QUORVEX_DOS16)

set(QUORVEX_DOS16_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/dos)
set(QUORVEX_DOS16_LINKER_SCRIPT ${QUORVEX_DOS16_DIR}/dos16.ld)

# The linked program, as ELF; tools/mzexe.py turns it into the .EXE.
add_executable(quorvex16
    ${QUORVEX_DOS16_DIR}/crt0.S
    ${QUORVEX_DOS16_DIR}/platform_dos.cpp
    ${QUORVEX_DOS16_DIR}/dos_args.cpp
    ${QUORVEX_DOS16_DIR}/memory.cpp)
set_target_properties(quorvex16 PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${QUORVEX_DOS16_LINKER_SCRIPT})
target_compile_options(quorvex16 PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_TOOL_FLAGS}>)
target_link_libraries(quorvex16 PRIVATE quorvex_core)
target_link_options(quorvex16 PRIVATE -T ${QUORVEX_DOS16_LINKER_SCRIPT}
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/quorvex16.map)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUORVEX_MZEXE ${CMAKE_CURRENT_SOURCE_DIR}/tools/mzexe.py)
set(QUORVEX_DELIVERABLE ${CMAKE_CURRENT_BINARY_DIR}/QUORVEX.EXE)
add_custom_command(OUTPUT ${QUORVEX_DELIVERABLE}
    COMMAND Python3::Interpreter ${QUORVEX_MZEXE} write $<TARGET_FILE:quorvex16> ${QUORVEX_DELIVERABLE}
    DEPENDS quorvex16 ${QUORVEX_MZEXE}
    COMMENT "Writing QUORVEX.EXE")
add_custom_target(quorvex16_exe ALL DEPENDS ${QUORVEX_DELIVERABLE})

include(CTest)
if(BUILD_TESTING)
    # The sizes of the segments, and that the small model holds.
    add_test(NAME dos16_segments
        COMMAND Python3::Interpreter ${QUORVEX_MZEXE} check $<TARGET_FILE:quorvex16> ${QUORVEX_DELIVERABLE})

    # Under DOSBox, headless; each test is one DOSBox start.
    set(QUORVEX_DOSBOX_ENV SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
    add_test(NAME e2e_dosbox
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/run_cases.py
                --runner dosbox --exe ${QUORVEX_DELIVERABLE})
    add_test(NAME dos16_dos_only
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos16/dos_cases.py
                --exe ${QUORVEX_DELIVERABLE})
    set_tests_properties(e2e_dosbox dos16_dos_only PROPERTIES
        ENVIRONMENT "${QUORVEX_DOSBOX_ENV}" TIMEOUT 600)
endif()
