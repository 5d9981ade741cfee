# SPDX-License-Identifier: MIT
# The manual page and the copyright file, as they are installed: the page
# compressed with gzip -9n, which leaves out the name and time that would
# make two builds differ.
# The page itself is written at every build, where its version changes
# (cmake/write-version.cmake).

# The copyright file in Debian's machine-readable format, from LICENSE.
include("${CMAKE_CURRENT_LIST_DIR}/copyright.cmake")
tavrilon_copyright("${PROJECT_SOURCE_DIR}/LICENSE" "${PROJECT_BINARY_DIR}/copyright")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/LICENSE")

find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT tavrilon.1.gz
    COMMAND "${GZIP}" -9nkf tavrilon.1
    DEPENDS "${PROJECT_BINARY_DIR}/tavrilon.1" tavrilon_version
    COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(tavrilon_documentation ALL DEPENDS tavrilon.1.gz)
