# SPDX-License-Identifier: MIT
# cmake -P dates-test.cmake: tavrilon_date against GNU date's answers for
# the dates where a calendar goes wrong: leap days, century years that are
# and are not leap years, the ends of months and years.
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/dates.cmake")

# ISO date, seconds since the epoch, manual page date | RFC 2822 date.
set(cases
    "1970-01-01|0|January 1, 1970|Thu, 01 Jan 1970 00:00:00 +0000"
    "1972-02-29|68169600|February 29, 1972|Tue, 29 Feb 1972 00:00:00 +0000"
    "1999-12-31|946598400|December 31, 1999|Fri, 31 Dec 1999 00:00:00 +0000"
    "2000-02-29|951782400|February 29, 2000|Tue, 29 Feb 2000 00:00:00 +0000"
    "2000-03-01|951868800|March 1, 2000|Wed, 01 Mar 2000 00:00:00 +0000"
    "2024-02-29|1709164800|February 29, 2024|Thu, 29 Feb 2024 00:00:00 +0000"
    "2025-01-31|1738281600|January 31, 2025|Fri, 31 Jan 2025 00:00:00 +0000"
    "2025-04-30|1745971200|April 30, 2025|Wed, 30 Apr 2025 00:00:00 +0000"
    "2026-12-25|1798156800|December 25, 2026|Fri, 25 Dec 2026 00:00:00 +0000"
    "2100-02-28|4107456000|February 28, 2100|Sun, 28 Feb 2100 00:00:00 +0000"
    "2100-03-01|4107542400|March 1, 2100|Mon, 01 Mar 2100 00:00:00 +0000"
    "2400-02-29|13574563200|February 29, 2400|Tue, 29 Feb 2400 00:00:00 +0000"
    "2400-12-31|13601001600|December 31, 2400|Sun, 31 Dec 2400 00:00:00 +0000")

set(failures 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 date)
    list(GET fields 1 epoch)
    list(GET fields 2 manual)
    list(GET fields 3 rfc2822)
    tavrilon_date("${date}" got)
    foreach(kind EPOCH MANUAL RFC2822)
        string(TOLOWER "${kind}" expected)
        if(NOT got_${kind} STREQUAL "${${expected}}")
            message(SEND_ERROR "${date}: ${kind} is '${got_${kind}}', not '${${expected}}'")
            math(EXPR failures "${failures} + 1")
        endif()
    endforeach()
endforeach()
list(LENGTH cases count)
if(failures EQUAL 0)
    message(STATUS "${count} dates as GNU date gives them")
endif()
