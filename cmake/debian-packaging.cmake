# SPDX-License-Identifier: MIT
# Makes debian/ at the top of the source, for dpkg-buildpackage, from the
# packaging in packaging/debian, with debian/changelog made from
# CHANGELOG.md (every release, and a snapshot between releases, Debian
# revision 1) and debian/copyright from LICENSE:
#   cmake -P cmake/debian-packaging.cmake
# A debian/ that is there already is replaced.
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")
tavrilon_version("${top}")
set(VERSION "${TAVRILON_VERSION}")
set(DATE "${TAVRILON_DATE}")

file(REMOVE_RECURSE "${top}/debian")
file(COPY "${top}/packaging/debian" DESTINATION "${top}")
# The Maintainer of the packaging's control file signs its changelog.
file(STRINGS "${top}/packaging/debian/control" MAINTAINER REGEX "^Maintainer: ")
string(REGEX REPLACE "^Maintainer: " "" MAINTAINER "${MAINTAINER}")
set(CHANGELOG "${top}/CHANGELOG.md")
set(REVISION -1)
set(OUTPUT "${top}/debian/changelog")
include("${CMAKE_CURRENT_LIST_DIR}/make-changelog.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/copyright.cmake")
tavrilon_copyright("${top}/LICENSE" "${top}/debian/copyright")
message(STATUS "${top}/debian: tavrilon ${VERSION}${REVISION}")
