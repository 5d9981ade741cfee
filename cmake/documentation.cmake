# SPDX-License-Identifier: MIT
# The manual page and the copyright file, as they are installed: the page
# compressed with gzip -9n, which leaves out the name and time that would
# make two builds differ.
include("${CMAKE_CURRENT_LIST_DIR}/release-date.cmake")
tavrilon_date("${TAVRILON_DATE}" TAVRILON_DATE)

configure_file(src/tavrilon.1.in tavrilon.1 @ONLY)

# The copyright file in Debian's machine-readable format, its licence text
# taken from LICENSE: every line indented by one blank, an empty one as ".".
file(READ LICENSE licence_text)
string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]*\n\n(.*)\n$" "\\1" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
file(CONFIGURE OUTPUT copyright @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tavrilon

Files: *
Copyright: 2026 the tavrilon developers
License: Expat
@licence_text@
]])

find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT tavrilon.1.gz
    COMMAND "${GZIP}" -9nkf tavrilon.1
    DEPENDS "${PROJECT_BINARY_DIR}/tavrilon.1"
    COMMENT "Compressing the manual page" VERBATIM)
add_custom_target(tavrilon_documentation ALL DEPENDS tavrilon.1.gz)
