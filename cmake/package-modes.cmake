# SPDX-License-Identifier: MIT
# Run by cpack once it has installed what it packs: every directory 0755,
# since CMake creates them through the builder's umask.
file(GLOB_RECURSE tavrilon_directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(directory IN ITEMS "${CPACK_TEMPORARY_DIRECTORY}" LISTS tavrilon_directories)
    if(IS_DIRECTORY "${directory}" AND NOT IS_SYMLINK "${directory}")
        file(CHMOD "${directory}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
            GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
