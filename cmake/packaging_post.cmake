# SPDX-License-Identifier: MIT
# Run by cpack on each package it made (see CPACK_POST_BUILD_SCRIPTS in
# packaging.cmake), so that the bytes depend on neither the file system nor
# the order in which it lists a folder:
#
# ZIP: CPack adds the staged files in the order the file system lists them
#      (another on tmpfs than on ext4, and on ext4 one that hangs on the
#      file system's own hash seed); the archive is made again with its
#      members sorted by name.
# DEB: CPack's Installed-Size adds up the sizes folders take on the file
#      system (4 KiB each on ext4, far less on tmpfs); it is counted again as
#      dpkg-gencontrol counts it, a KiB per started KiB of each file and one
#      per folder (the root too), and dpkg-deb builds the package again from
#      the same files (sorted members, root as owner, fixed modes of its ar
#      members, so that the umask leaves no mark either).  A static
#      program's Built-Using field goes in on the way.
#
# With SOURCE_DATE_EPOCH set, every file keeps that time.

function(quorvex_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(status)
        message(FATAL_ERROR "quorvex: ${ARGN} failed: ${status}\n${out}")
    endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    set(work "${CPACK_TOPLEVEL_DIRECTORY}/quorvex-repack")
    file(REMOVE_RECURSE "${work}")
    file(MAKE_DIRECTORY "${work}")
    # The package's root folder: 0755 whatever the umask.
    file(CHMOD "${work}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    if(package MATCHES "\\.zip$")
        quorvex_run("${CMAKE_COMMAND}" -E chdir "${work}" "${CMAKE_COMMAND}" -E tar xf "${package}")
        file(GLOB_RECURSE members RELATIVE "${work}" "${work}/*")
        list(SORT members)
        file(REMOVE "${package}")
        quorvex_run("${CMAKE_COMMAND}" -E chdir "${work}"
            "${CMAKE_COMMAND}" -E tar cf "${package}" --format=zip -- ${members})
    elseif(package MATCHES "\\.deb$")
        quorvex_run(dpkg-deb -R "${package}" "${work}")
        file(GLOB_RECURSE entries LIST_DIRECTORIES true "${work}/*")
        set(kib 1)
        foreach(entry IN LISTS entries)
            if(entry MATCHES "^${work}/DEBIAN(/|$)")
                continue()
            elseif(IS_DIRECTORY "${entry}" OR IS_SYMLINK "${entry}")
                math(EXPR kib "${kib} + 1")
            else()
                file(SIZE "${entry}" bytes)
                math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
            endif()
        endforeach()
        file(READ "${work}/DEBIAN/control" control)
        string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n"
            control "${control}")
        # The C library linked into a static program (packaging.cmake).
        if(CPACK_QUORVEX_BUILT_USING)
            string(REPLACE "\nDescription: " "\nBuilt-Using: ${CPACK_QUORVEX_BUILT_USING}\nDescription: "
                control "${control}")
        endif()
        file(WRITE "${work}/DEBIAN/control" "${control}")
        # The package's own root ("./" in data.tar) too: dpkg-deb only
        # lowers a later time to SOURCE_DATE_EPOCH, and the root was made now.
        if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            quorvex_run(touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${work}/DEBIAN/control"
                "${work}/DEBIAN" "${work}")
        endif()
        file(REMOVE "${package}")
        quorvex_run(dpkg-deb --root-owner-group -Zgzip -b "${work}" "${package}")
    endif()
    file(REMOVE_RECURSE "${work}")
endforeach()
