# SPDX-License-Identifier: MIT
# Writes the example packaging's Debian changelog from CHANGELOG.md: one
# entry, for the version being built, as an initial upload has it. A
# maintainer keeps a changelog of their own:
#   cmake -DCHANGELOG=CHANGELOG.md -DVERSION=1.1.0 -DDATE=2026-12-23
#         -DMAINTAINER="Name <address>" [-DREVISION=-1] -DOUTPUT=changelog
#         -P make-changelog.cmake
# REVISION, such as -1, follows the version: a Debian revision.
# CHANGELOG.md's entries are "## VERSION (DATE)" headings, DATE as YYYY-MM-DD or
# YYYY-MM-DD HH:MM UTC, each followed by items ("- " and indented
# continuation lines). The newest must be VERSION of DATE, the one being
# built; or, where VERSION is a snapshot (RELEASE+gitN.HASH), the
# entry is the snapshot's, UNRELEASED, with the items under "## Unreleased".
include("${CMAKE_CURRENT_LIST_DIR}/release-date.cmake")

file(READ "${CHANGELOG}" news)
# Lines as a CMake list: a semicolon in the text would split one.
string(REPLACE ";" "<semicolon>" news "${news}")
string(REPLACE "\n" ";" lines "${news}")

set(changelog "")
set(first "")
set(hash "")
if(VERSION MATCHES "\\+git([0-9]+|0~shallow)\\.([0-9a-f]+)(\\.dirty)?$")
    set(hash "${CMAKE_MATCH_2}")
endif()
set(entry_version "")
macro(close_entry)
    if(entry_version)
        string(APPEND changelog "\n -- ${MAINTAINER}  ${entry_RFC2822}\n")
    endif()
endmacro()

foreach(line IN LISTS lines)
    string(REPLACE "`" "" line "${line}")
    set(entry_heading "")
    if(line MATCHES "^## ([^ ]+) \\(([0-9][-0-9 :UTC]+)\\)$")
        set(entry_heading "${CMAKE_MATCH_1};${CMAKE_MATCH_2};unstable")
        # A snapshot of the release's own commit, shallow or changed, has
        # no Unreleased entry: the release's items are its own.
        string(FIND "${VERSION}" "${CMAKE_MATCH_1}+git" at)
        if(hash AND at EQUAL 0)
            set(entry_heading "${VERSION};${DATE};UNRELEASED")
        endif()
    elseif(line STREQUAL "## Unreleased" AND hash)
        set(entry_heading "${VERSION};${DATE};UNRELEASED")
    endif()
    if(entry_heading AND first)
        break()
    endif()
    if(entry_heading)
        list(GET entry_heading 0 entry_version)
        list(GET entry_heading 1 entry_date)
        list(GET entry_heading 2 distribution)
        tavrilon_date("${entry_date}" entry)
        set(first "${entry_version} (${entry_date})")
        string(APPEND changelog "tavrilon (${entry_version}${REVISION}) ${distribution}; urgency=medium\n\n")
        if(distribution STREQUAL UNRELEASED)
            string(APPEND changelog "  * Snapshot of commit ${hash}.\n")
        endif()
    elseif(line MATCHES "^- (.*)$" AND entry_version)
        string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  +(.*)$" AND entry_version)
        string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    elseif(entry_version AND NOT line STREQUAL "")
        # An item of another form would be left out without a word.
        message(FATAL_ERROR "${CHANGELOG}: under '${first}', a line that is neither an item "
                            "('- ') nor an item's continuation (indented): ${line}")
    endif()
endforeach()
close_entry()

if(NOT first STREQUAL "${VERSION} (${DATE})")
    message(FATAL_ERROR "${CHANGELOG}: the newest entry is '${first}', but this is ${VERSION} of ${DATE}")
endif()
string(REPLACE "<semicolon>" ";" changelog "${changelog}")
file(WRITE "${OUTPUT}" "${changelog}")
