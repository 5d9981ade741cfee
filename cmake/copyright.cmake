# SPDX-License-Identifier: MIT
# tavrilon_copyright(LICENSE OUTPUT): writes OUTPUT, the copyright file in
# Debian's machine-readable format, its year, holder and licence text taken
# from LICENSE: every line of the text indented by one blank, an empty one
# as ".". The installed copyright and the packaging's both come from here.
function(tavrilon_copyright licence output)
    file(READ "${licence}" text)
    if(NOT text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]*)\n\n(.*)\n$")
        message(FATAL_ERROR "${licence} is not the MIT licence with one copyright line")
    endif()
    set(holder "${CMAKE_MATCH_1}")
    string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
    string(REPLACE "\n" "\n " text " ${text}")
    file(WRITE "${output}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: tavrilon

Files: *
Copyright: ${holder}
License: Expat
${text}
")
endfunction()
