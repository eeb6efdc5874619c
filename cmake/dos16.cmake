# SPDX-License-Identifier: MIT
# The 16-bit DOS real-mode build: build/dos16/QUORVEX.EXE, small model,
# tested under DOSBox and on FreeDOS under QEMU.  The core is compiled
# unchanged; only src/platform/dos is DOS-specific.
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

# The linked program, as ELF; tools/mzexe.py turns it into the .EXE.
add_executable(quorvex16 ${QUORVEX_DOS16_LAYER} ${QUORVEX_TOOL_ENTRY})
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

# The table tool, QVTABLE.EXE: the same start-up and layer, its own entry.
add_executable(qvtable16 ${QUORVEX_DOS16_LAYER} ${QUORVEX_QVTABLE_ENTRY})
set_target_properties(qvtable16 PROPERTIES SUFFIX ".elf" LINK_DEPENDS ${QUORVEX_DOS16_LINKER_SCRIPT})
target_compile_options(qvtable16 PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QUORVEX_TOOL_FLAGS}>)
target_link_libraries(qvtable16 PRIVATE qvtable_core quorvex_core)
target_link_options(qvtable16 PRIVATE -T ${QUORVEX_DOS16_LINKER_SCRIPT}
    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/qvtable16.map)
set(QUORVEX_QVTABLE_DELIVERABLE ${CMAKE_CURRENT_BINARY_DIR}/QVTABLE.EXE)
add_custom_command(OUTPUT ${QUORVEX_QVTABLE_DELIVERABLE}
    COMMAND Python3::Interpreter ${QUORVEX_MZEXE} write $<TARGET_FILE:qvtable16>
            ${QUORVEX_QVTABLE_DELIVERABLE}
    DEPENDS qvtable16 ${QUORVEX_MZEXE}
    COMMENT "Writing QVTABLE.EXE")
add_custom_target(qvtable16_exe ALL DEPENDS ${QUORVEX_QVTABLE_DELIVERABLE})

if(BUILD_TESTING)
    # The tests run the program under DOSBox.
    quorvex_require_program(QUORVEX_DOSBOX "DOSBox (Debian: dosbox)" dosbox)

    # The sizes of the segments, and that the small model holds.
    quorvex_driver_test(dos16_segments ${QUORVEX_MZEXE} check $<TARGET_FILE:quorvex16>
        ${QUORVEX_DELIVERABLE})
    quorvex_driver_test(dos16_segments_qvtable ${QUORVEX_MZEXE} check
        $<TARGET_FILE:qvtable16> ${QUORVEX_QVTABLE_DELIVERABLE})

    # Two clean builds of the whole tree in other folders give the same program.
    quorvex_driver_test(dos16_reproducible packaging/reproducible.py --preset dos16
        --source ${CMAKE_SOURCE_DIR} --cmake ${CMAKE_COMMAND} TIMEOUT 300)

    # The DOS layer compiled for the host with the real core, against a
    # stand-in INT 21h gate that records every call (no DOS needed).
    add_subdirectory(tests/dos16/host)
    quorvex_driver_test(dos16_layer_host $<TARGET_FILE:dos16_layer_host>)
    quorvex_driver_test(dos16_qvtable_host $<TARGET_FILE:dos16_qvtable_host>)

    # Under DOSBox, headless; each test is one DOSBox start.
    set(QUORVEX_DOSBOX_ENV SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
    quorvex_driver_test(e2e_dosbox e2e/run_cases.py --runner dosbox --exe ${QUORVEX_DELIVERABLE}
        ENVIRONMENT ${QUORVEX_DOSBOX_ENV} TIMEOUT 600)
    quorvex_driver_test(e2e_qvtable_dosbox e2e/qvtable_cases.py --runner dosbox
        --qvtable ${QUORVEX_QVTABLE_DELIVERABLE} --quorvex ${QUORVEX_DELIVERABLE}
        ENVIRONMENT ${QUORVEX_DOSBOX_ENV} TIMEOUT 600)
    quorvex_driver_test(dos16_dos_only dos16/dos_cases.py --exe ${QUORVEX_DELIVERABLE}
        --qvtable ${QUORVEX_QVTABLE_DELIVERABLE}
        ENVIRONMENT ${QUORVEX_DOSBOX_ENV} TIMEOUT 600)

    # On FreeDOS under QEMU: a real DOS kernel.  The diskette comes from
    # QUORVEX_FREEDOS_IMAGE; without it (or QEMU, mtools) the tests skip,
    # and fail under CI=true.  CLOSE1.COM starts the tool with its standard
    # output closed; ERRTO.COM runs it with its standard error on a file,
    # which COMMAND.COM cannot redirect, so that the reason lines can be
    # checked; KEYAT.COM types Ctrl-C or Ctrl-Break at the tool's first DOS
    # call.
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
    quorvex_driver_test(e2e_freedos freedos/freedos_cases.py --suite e2e --exe ${QUORVEX_DELIVERABLE}
        ENVIRONMENT QUORVEX_FREEDOS_ERRTO=${QUORVEX_ERRTO} TIMEOUT 900)
    quorvex_driver_test(e2e_qvtable_freedos e2e/qvtable_cases.py --runner freedos
        --qvtable ${QUORVEX_QVTABLE_DELIVERABLE} --quorvex ${QUORVEX_DELIVERABLE}
        ENVIRONMENT QUORVEX_FREEDOS_ERRTO=${QUORVEX_ERRTO} TIMEOUT 900)
    quorvex_driver_test(dos16_freedos_only freedos/freedos_cases.py --suite dos
        --exe ${QUORVEX_DELIVERABLE} --launcher ${QUORVEX_CLOSE1} --errto ${QUORVEX_ERRTO}
        --keyat ${QUORVEX_KEYAT}
        TIMEOUT 900)
    # Power cuts: QEMU killed while the tool rewrites a file on C:, then the
    # same command run again in a second boot must finish the job.
    quorvex_driver_test(dos16_freedos_power_cut freedos/power_cut.py --exe ${QUORVEX_DELIVERABLE}
        --errto ${QUORVEX_ERRTO} --table ${CMAKE_CURRENT_SOURCE_DIR}/examples/rot13.cxm
        TIMEOUT 600 LABELS slow)
endif()
