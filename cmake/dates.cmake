# SPDX-License-Identifier: MIT
# tavrilon_date(DATE PREFIX): from an ISO date (2026-12-23), sets
#   PREFIX_EPOCH    seconds from 1970-01-01 to its midnight UTC
#   PREFIX_MANUAL   "December 23, 2026", as a manual page dates itself
#   PREFIX_RFC2822  "Wed, 23 Dec 2026 00:00:00 +0000", as a Debian changelog does
# CMake can only format the present time, so the calendar is worked out here.
function(tavrilon_date date prefix)
    if(NOT date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
        message(FATAL_ERROR "not an ISO date (YYYY-MM-DD): ${date}")
    endif()
    math(EXPR year "${CMAKE_MATCH_1}")
    math(EXPR month "1${CMAKE_MATCH_2} - 100")
    math(EXPR day "1${CMAKE_MATCH_3} - 100")

    # Days since the epoch by Howard Hinnant's days_from_civil: years counted
    # from March, so that a leap day falls at the end of one, in eras of 400
    # years (146097 days) each.
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR shifted "${month} + 9")
    else()
        math(EXPR shifted "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${shifted} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
    math(EXPR year "${CMAKE_MATCH_1}")

    set(months January February March April May June July August September October November December)
    set(weekdays Thu Fri Sat Sun Mon Tue Wed)
    math(EXPR month_index "${month} - 1")
    math(EXPR weekday_index "${days} % 7")
    list(GET months ${month_index} month_name)
    list(GET weekdays ${weekday_index} weekday)
    string(SUBSTRING "${month_name}" 0 3 month_abbreviation)
    string(SUBSTRING "${CMAKE_MATCH_3}" 0 2 padded_day)

    math(EXPR epoch "${days} * 86400")
    set(${prefix}_EPOCH "${epoch}" PARENT_SCOPE)
    set(${prefix}_MANUAL "${month_name} ${day}, ${year}" PARENT_SCOPE)
    set(${prefix}_RFC2822 "${weekday}, ${padded_day} ${month_abbreviation} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
