# SPDX-License-Identifier: MIT
# The 16-bit DOS real-mode build: build/dos16/QUORVEX.EXE, small model,
# tested under DOSBox and on FreeDOS under QEMU (tests/dos16).  The core is
# compiled unchanged; only src/platform/dos is DOS-specific.
enable_language(ASM)

# The scalar kernel alone (the platform's facts, 32-bit sizes among them,
# come from src/platform/config.h).
target_compile_definitions(quorvex_core PUBLIC QUORVEX_SCALAR_KERNEL_ONLY)
# The byte loop alone is built for speed: -Os reloads a table pointer from the
# stack for every byte, and under emulation (and on a 386) that loop is what
# the pass's time beyond DOS's own calls goes to.
set_source_files_properties(${QUORVEX_SOURCE_ROOT}/src/swap_kernels.cpp
    PROPERTIES COMPILE_OPTIONS "-O2")

set(QUORVEX_DOS16_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/dos)
set(QUORVEX_DOS16_LINKER_SCRIPT ${QUORVEX_DOS16_DIR}/dos16.ld)

# The start-up and the DOS layer, which both programs link.
set(QUORVEX_DOS16_LAYER
    ${QUORVEX_DOS16_DIR}/crt0.S
    ${QUORVEX_DOS16_DIR}/dos_files.cpp
    ${QUORVEX_DOS16_DIR}/dos_records.cpp
    ${QUORVEX_DOS16_DIR}/dos_streams.cpp
    ${QUORVEX_DOS16_DIR}/dos_startup.cpp
    ${QUORVEX_DOS16_DIR}/dos_gate.cpp
    ${QUORVEX_DOS16_DIR}/dos_vectors.S
    ${QUORVEX_DOS16_DIR}/dos_args.cpp
    ${QUORVEX_DOS16_DIR}/memory.cpp
    ${QUORVEX_SOURCE_ROOT}/src/platform/one_worker.cpp)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QUORVEX_MZEXE ${CMAKE_CURRENT_SOURCE_DIR}/tools/mzexe.py)

# One program of the build: NAME.elf linked from the start-up, the layer and
# the core with its entry (program_main), and the DOS program, the file EXE,
# that tools/mzexe.py writes from it.
function(quorvex_dos16_program name entry exe)
    add_executable(${name} ${QUORVEX_DOS16_LAYER} ${entry})
    set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${QUORVEX_DOS16_LINKER_SCRIPT})
    target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_TOOL_FLAGS}>)
    target_link_libraries(${name} PRIVATE quorvex_core)
    target_link_options(${name} PRIVATE -T ${QUORVEX_DOS16_LINKER_SCRIPT}
        -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    get_filename_component(exe_name ${exe} NAME)
    add_custom_command(OUTPUT ${exe}
        COMMAND Python3::Interpreter ${QUORVEX_MZEXE} write $<TARGET_FILE:${name}> ${exe}
        DEPENDS ${name} ${QUORVEX_MZEXE}
        COMMENT "Writing ${exe_name}")
    add_custom_target(${name}_exe ALL DEPENDS ${exe})
endfunction()

set(QUORVEX_DELIVERABLE ${CMAKE_CURRENT_BINARY_DIR}/QUORVEX.EXE)
quorvex_dos16_program(quorvex16 ${QUORVEX_TOOL_ENTRY} ${QUORVEX_DELIVERABLE})
# The table tool, QVTABLE.EXE, with the table tool's part of the core.
set(QUORVEX_QVTABLE_DELIVERABLE ${CMAKE_CURRENT_BINARY_DIR}/QVTABLE.EXE)
quorvex_dos16_program(qvtable16 ${QUORVEX_QVTABLE_ENTRY} ${QUORVEX_QVTABLE_DELIVERABLE})
target_link_libraries(qvtable16 PRIVATE qvtable_core)

if(BUILD_TESTING)
    # The programs the FreeDOS tests start; the tests are registered in
    # tests/dos16.  CLOSE1.COM starts the tool with its standard output
    # closed; ERRTO.COM runs it with its standard error on a file, which
    # COMMAND.COM cannot redirect, so that the reason lines can be checked;
    # KEYAT.COM types Ctrl-C or Ctrl-Break at the tool's first DOS call.
    function(quorvex_com_program name source)
        set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.COM)
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_ASM_COMPILER} -m16 -nostdlib -static -no-pie -Wl,--build-id=none
                    -Wl,--oformat=binary -Wl,-Ttext=0x100 -Wl,-e,start
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/freedos/${source} -o ${output}
            DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/freedos/${source}
                    ${CMAKE_CURRENT_SOURCE_DIR}/tests/freedos/exec_child.inc
            COMMENT "Assembling ${name}.COM")
        string(TOLOWER ${name} target)
        add_custom_target(freedos_${target} ALL DEPENDS ${output})
        set(QUORVEX_${name} ${output} PARENT_SCOPE)
    endfunction()
    quorvex_com_program(CLOSE1 close1.S)
    quorvex_com_program(ERRTO errto.S)
    quorvex_com_program(KEYAT keyat.S)

    add_subdirectory(tests/dos16)
endif()
