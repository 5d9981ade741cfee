# SPDX-License-Identifier: MIT
# Makes the source release, tavrilon-VERSION.tar.gz, from the files that git
# tracks in the commit checked out, which must have no changes that are not
# committed, and the file VERSION, which holds the
# version (a snapshot's between releases) and its date, for a packager to
# start from; and its SHA-256 sum, tavrilon-VERSION.tar.gz.sha256:
#   cmake [-DOUTPUT_DIR=DIR] -P cmake/source-archive.cmake
# Its entries carry the commit's time, and gzip -n leaves out a name and a
# time of its own, so every run on one commit gives the same bytes.
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT OUTPUT_DIR)
    set(OUTPUT_DIR "${top}/build")
endif()
if(NOT EXISTS "${top}/.git")
    message(FATAL_ERROR "the source release is made from a git checkout; ${top} is none")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/version.cmake")
tavrilon_version("${top}")
set(version "${TAVRILON_VERSION}")
if(version MATCHES "[.]dirty$")
    message(FATAL_ERROR "${top} has changes that are not committed, and the source release, made "
        "from the commit, would leave them out: commit or stash them first")
endif()
find_program(GZIP gzip REQUIRED)
set(archive "${OUTPUT_DIR}/tavrilon-${version}.tar.gz")
file(WRITE "${OUTPUT_DIR}/tavrilon-${version}.d/VERSION" "${version}\n${TAVRILON_DATE}\n")
execute_process(
    COMMAND "${TAVRILON_GIT}" -c tar.umask=022 -C "${top}" archive --format=tar
            "--prefix=tavrilon-${version}/" "--add-file=${OUTPUT_DIR}/tavrilon-${version}.d/VERSION" HEAD
    COMMAND "${GZIP}" -9n
    OUTPUT_FILE "${archive}" RESULT_VARIABLE status)
file(REMOVE_RECURSE "${OUTPUT_DIR}/tavrilon-${version}.d")
if(NOT status EQUAL 0)
    file(REMOVE "${archive}")
    message(FATAL_ERROR "cannot make ${archive}: ${status}")
endif()
# Its SHA-256 sum beside it, as sha256sum -c reads it.
file(SHA256 "${archive}" sum)
file(WRITE "${archive}.sha256" "${sum}  tavrilon-${version}.tar.gz\n")
message(STATUS "${archive}")
