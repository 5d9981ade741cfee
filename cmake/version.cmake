# SPDX-License-Identifier: MIT
# tavrilon_version(TOP): sets TAVRILON_VERSION and TAVRILON_DATE to what the
# source at TOP is. The release version and date are CMakeLists.txt's.
#   - A tree that holds the file VERSION, as the source release does and a
#     packaging repository made from it, is what VERSION says (the version,
#     then the date), whatever git says of the tree, and needs no git.
#   - A git checkout is the release only where it is whole (not shallow),
#     clean, its HEAD is the commit that dated the release's CHANGELOG.md
#     entry, and that entry is the newest. Any other is a snapshot,
#     VERSION+gitN.HASH, dated by its commit (UTC): N first-parent commits
#     since the release's, so that dpkg sorts snapshots in commit order,
#     after the release and before the next, then the abbreviated hash; N
#     is "0~shallow" where the history is cut short and cannot be counted,
#     which sorts after the release and before every counted snapshot.
#     The version stays short enough for the manual page's footer.
#     Uncommitted changes to tracked files add ".dirty", which sorts after
#     the clean snapshot; a build works this out anew each time
#     (cmake/write-version.cmake).
#   - With neither, the source is the release.
function(tavrilon_version top)
    file(STRINGS "${top}/CMakeLists.txt" version REGEX "^    VERSION [0-9.]+$")
    string(REGEX REPLACE "^ *VERSION " "" version "${version}")
    file(STRINGS "${top}/CMakeLists.txt" date REGEX "^set\\(TAVRILON_DATE ")
    string(REGEX REPLACE "^set\\(TAVRILON_DATE \"?([^\")]*)\"?\\)$" "\\1" date "${date}")
    if(EXISTS "${top}/VERSION")
        file(STRINGS "${top}/VERSION" lines)
        list(GET lines 0 version)
        list(GET lines 1 date)
    elseif(EXISTS "${top}/.git")
        find_program(TAVRILON_GIT git)
        if(NOT TAVRILON_GIT)
            message(FATAL_ERROR "${top} is a git checkout, and git, which tells its version, is not installed")
        endif()
        macro(git output)
            execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC "${TAVRILON_GIT}" -C "${top}" ${ARGN}
                RESULT_VARIABLE status OUTPUT_VARIABLE ${output} ERROR_VARIABLE error
                OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR "git cannot tell which commit ${top} holds:\n${error}")
            endif()
        endmacro()
        git(head log -1 --abbrev=7 "--format=%H %h %cd" "--date=format-local:%Y%m%d %Y-%m-%d %H:%M")
        git(dated log -1 --format=%H "-S## ${version} (" -- CHANGELOG.md)
        set(dated_range "")
        if(dated)
            set(dated_range "..")
        endif()
        git(changes status --porcelain --untracked-files=no)
        git(shallow rev-parse --is-shallow-repository)
        file(STRINGS "${top}/CHANGELOG.md" newest REGEX "^## " LIMIT_COUNT 1)
        string(REGEX REPLACE "^([0-9a-f]+) ([0-9a-f]+) ([0-9]+) (.*)$" "\\1;\\2;\\3;\\4 UTC" head "${head}")
        list(GET head 0 commit)
        if(NOT commit STREQUAL dated OR NOT changes STREQUAL "" OR NOT newest MATCHES "^## ${version} \\("
           OR shallow STREQUAL "true")
            list(GET head 1 hash)
            list(GET head 3 date)
            set(count 0~shallow)
            if(NOT shallow STREQUAL "true")
                git(count rev-list --first-parent --count "${dated}${dated_range}HEAD")
            endif()
            set(version "${version}+git${count}.${hash}")
            if(NOT changes STREQUAL "")
                string(APPEND version ".dirty")
            endif()
        endif()
    endif()
    set(TAVRILON_VERSION "${version}" PARENT_SCOPE)
    set(TAVRILON_DATE "${date}" PARENT_SCOPE)
endfunction()
