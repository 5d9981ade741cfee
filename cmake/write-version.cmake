# SPDX-License-Identifier: MIT
# Run at every build: works out which tree the build comes from, as
# cmake/version.cmake says, and writes what carries the version, each only
# where its text changes, so that an edit rebuilds what depends on it and
# nothing is configured again:
#   cmake -DTOP=SOURCE_DIR -DOUT=BUILD_DIR -P write-version.cmake
# OUT/version.h       the program's TAVRILON_VERSION
# OUT/tavrilon.1      the manual page, its .Os and .Dd the version's: the
#                     footer names tavrilon and the version up to a
#                     snapshot's hash, which would not fit in it
# OUT/version.cmake   TAVRILON_VERSION, TAVRILON_DATE and its epoch, for cpack
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/release-date.cmake")
tavrilon_version("${TOP}")
tavrilon_date("${TAVRILON_DATE}" TAVRILON_DATE)
file(CONFIGURE OUTPUT "${OUT}/version.h"
    CONTENT "#define TAVRILON_VERSION \"${TAVRILON_VERSION}\"\n")
string(REGEX REPLACE "^([^+]*\\+git[^.]*)\\..*$" "\\1" TAVRILON_FOOTER "tavrilon ${TAVRILON_VERSION}")
configure_file("${TOP}/src/tavrilon.1.in" "${OUT}/tavrilon.1" @ONLY)
file(CONFIGURE OUTPUT "${OUT}/version.cmake" CONTENT
    "set(TAVRILON_VERSION \"${TAVRILON_VERSION}\")\nset(TAVRILON_DATE_EPOCH \"${TAVRILON_DATE_EPOCH}\")\n")
