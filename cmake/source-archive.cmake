# SPDX-License-Identifier: MIT
# Makes the source release, tavrilon-VERSION.tar.gz, from the files that git
# tracks in the commit checked out, for a packager to start from, and its
# SHA-256 sum, tavrilon-VERSION.tar.gz.sha256:
#   cmake [-DOUTPUT_DIR=DIR] -P cmake/source-archive.cmake
# Its entries carry the commit's time, and gzip -n leaves out a name and a
# time of its own, so every run on one commit gives the same bytes.
get_filename_component(top "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT OUTPUT_DIR)
    set(OUTPUT_DIR "${top}/build")
endif()
file(STRINGS "${top}/CMakeLists.txt" version REGEX "^    VERSION [0-9.]+$")
string(STRIP "${version}" version)
string(REPLACE "VERSION " "" version "${version}")
find_program(GIT git REQUIRED)
find_program(GZIP gzip REQUIRED)
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(archive "${OUTPUT_DIR}/tavrilon-${version}.tar.gz")
# Another user's checkout, as in the reproducibility check, is as good.
execute_process(
    COMMAND "${GIT}" -c safe.directory=* -c tar.umask=022 -C "${top}" archive --format=tar
            "--prefix=tavrilon-${version}/" HEAD
    COMMAND "${GZIP}" -9n
    OUTPUT_FILE "${archive}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${archive}")
    message(FATAL_ERROR "cannot make ${archive}: ${status}")
endif()
# Its SHA-256 sum beside it, as sha256sum -c reads it.
file(SHA256 "${archive}" sum)
file(WRITE "${archive}.sha256" "${sum}  tavrilon-${version}.tar.gz\n")
message(STATUS "${archive}")
