# SPDX-License-Identifier: MIT
# tavrilon_date(DATE PREFIX): from a release's date, "2026-12-23" or
# "2026-12-25 01:30 UTC", as GNU date reads it, sets
#   PREFIX_EPOCH    seconds from 1970-01-01 UTC
#   PREFIX_MANUAL   "December 23, 2026", as a manual page dates itself
#   PREFIX_RFC2822  "Wed, 23 Dec 2026 00:00:00 +0000", as a Debian changelog does
# A date alone is its midnight, UTC.
function(tavrilon_date date prefix)
    if(NOT date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]( [0-9][0-9]:[0-9][0-9] UTC)?$")
        message(FATAL_ERROR "not a release date (YYYY-MM-DD, or YYYY-MM-DD HH:MM UTC): ${date}")
    endif()
    find_program(TAVRILON_DATE_COMMAND date REQUIRED)
    set(format_EPOCH "+%s")
    set(format_MANUAL "+%B %-d, %Y")
    set(format_RFC2822 "+%a, %d %b %Y %H:%M:%S +0000")
    foreach(kind EPOCH MANUAL RFC2822)
        execute_process(
            COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C TZ=UTC
                    "${TAVRILON_DATE_COMMAND}" -u -d "${date}" "${format_${kind}}"
            OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(NOT status EQUAL 0 OR value STREQUAL "")
            message(FATAL_ERROR "GNU date cannot read the release date ${date}")
        endif()
        set(${prefix}_${kind} "${value}" PARENT_SCOPE)
    endforeach()
endfunction()
