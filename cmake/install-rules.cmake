# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

# The documents are tavrilon's own whoever includes it, not a parent
# project's share/doc/PARENT.
if(TAVRILON_TOP_LEVEL)
    set(tavrilon_docdir "${CMAKE_INSTALL_DOCDIR}")
else()
    set(tavrilon_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrilon")
endif()

# CMake makes the directories that it creates through the installer's umask,
# 0700 under umask 077, which nobody else can enter: those that the install
# creates are made 0755 once it is done.
install(CODE "set(tavrilon_install_dirs \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${tavrilon_docdir}\")")
install(CODE [[
set(tavrilon_created_dirs "")
foreach(dir IN LISTS tavrilon_install_dirs)
    if(NOT IS_ABSOLUTE "${dir}")
        set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
    set(dir "$ENV{DESTDIR}${dir}")
    while(NOT EXISTS "${dir}")
        list(APPEND tavrilon_created_dirs "${dir}")
        get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
endforeach()]])

install(TARGETS tavrilon RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripped install (cmake --install --strip, and the packages) also drops
# the .comment section, as Debian's dh_strip does; the .note sections (the
# build ID, the ABI tag) stay, as in Debian's own binaries. The binary
# directory may be absolute (-DCMAKE_INSTALL_BINDIR=/usr/bin).
install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
    set(binary \"${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tavrilon>\")
    if(NOT IS_ABSOLUTE \"\${binary}\")
        set(binary \"\${CMAKE_INSTALL_PREFIX}/\${binary}\")
    endif()
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment \"\$ENV{DESTDIR}\${binary}\"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR \"cannot strip tavrilon: \${status}\")
    endif()
endif()")

install(FILES "${PROJECT_BINARY_DIR}/tavrilon.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md CHANGELOG.md "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${tavrilon_docdir}")
install(CODE [[
foreach(dir IN LISTS tavrilon_created_dirs)
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
endforeach()]])
