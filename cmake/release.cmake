# SPDX-License-Identifier: MIT
# Makes a release of what CHANGELOG.md's "## Unreleased" entry holds:
#   cmake -DVERSION=1.1.4 -P cmake/release.cmake
# The entry's heading becomes "## VERSION (DATE)", DATE being this minute
# in UTC, and CMakeLists.txt takes the version and the date. A release's
# date must be later than the one before it, which Debian's changelog
# checks; the time of day orders two releases made on one day.
include("${CMAKE_CURRENT_LIST_DIR}/release-date.cmake")
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
    message(FATAL_ERROR "usage: cmake -DVERSION=MAJOR.MINOR.PATCH -P cmake/release.cmake")
endif()

file(READ "${top}/CHANGELOG.md" news)
string(REGEX MATCHALL "\n## [^\n]*" headings "${news}")
list(LENGTH headings count)
if(count LESS 2)
    message(FATAL_ERROR "CHANGELOG.md: no release under its newest entry")
endif()
list(GET headings 0 heading)
list(GET headings 1 previous)
string(STRIP "${heading}" heading)
string(STRIP "${previous}" previous)
if(NOT heading STREQUAL "## Unreleased")
    message(FATAL_ERROR "CHANGELOG.md: the newest entry is '${heading}', not '## Unreleased'")
endif()
if(NOT previous MATCHES "^## [^ ]+ \\(([^)]+)\\)$")
    message(FATAL_ERROR "CHANGELOG.md: the last release's heading is '${previous}'")
endif()
set(previous_date "${CMAKE_MATCH_1}")

string(TIMESTAMP date "%Y-%m-%d %H:%M UTC" UTC)
tavrilon_date("${date}" new)
tavrilon_date("${previous_date}" previous)
if(NOT new_EPOCH GREATER previous_EPOCH)
    message(FATAL_ERROR "${date} is not later than the last release's date, ${previous_date}")
endif()

string(REPLACE "## Unreleased\n" "## ${VERSION} (${date})\n" news "${news}")
file(WRITE "${top}/CHANGELOG.md" "${news}")
file(READ "${top}/CMakeLists.txt" lists)
string(REGEX REPLACE "\n    VERSION [0-9.]+\n" "\n    VERSION ${VERSION}\n" lists "${lists}")
string(REGEX REPLACE "\nset\\(TAVRILON_DATE [^)]*\\)" "\nset(TAVRILON_DATE \"${date}\")" lists "${lists}")
file(WRITE "${top}/CMakeLists.txt" "${lists}")
message(STATUS "tavrilon ${VERSION} of ${date}: CHANGELOG.md and CMakeLists.txt")
