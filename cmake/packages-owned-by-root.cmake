# SPDX-License-Identifier: MIT
# Run by cpack after it has made the packages, so that who builds them leaves
# no trace: CPack takes an archive entry's owner from the builder. Each
# .tar.gz is written again with every entry owned by root:root, the top
# directory 0755 and the other modes and the time stamps kept, in name
# order, compressed with gzip -9n.
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)
set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/owned-by-root")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${package}" NAME)
    file(REMOVE_RECURSE "${unpacked}")
    file(MAKE_DIRECTORY "${unpacked}")
    if(name MATCHES "^(.*)\\.tar\\.gz$")
        set(top "${CMAKE_MATCH_1}")
        execute_process(COMMAND "${TAR}" -xpzf "${package}" -C "${unpacked}" RESULT_VARIABLE status)
        if(status EQUAL 0)
            # CPack makes the top directory's entry through the umask.
            file(CHMOD "${unpacked}/${top}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
            execute_process(
                COMMAND "${TAR}" --format=gnu --sort=name --owner=root:0 --group=root:0
                        "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -cf - "${top}"
                COMMAND "${GZIP}" -9n
                WORKING_DIRECTORY "${unpacked}" OUTPUT_FILE "${package}.new" RESULT_VARIABLE status)
        endif()
    else()
        message(FATAL_ERROR "${name}: a kind of package that nothing gives to root:root")
    endif()
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "cannot give ${name} to root:root: ${status}")
    endif()
    file(RENAME "${package}.new" "${package}")
endforeach()
file(REMOVE_RECURSE "${unpacked}")
