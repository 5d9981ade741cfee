# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

# The documents are tavrilon's own whoever includes it, not a parent
# project's share/doc/PARENT.
if(TAVRILON_TOP_LEVEL)
    set(tavrilon_docdir "${CMAKE_INSTALL_DOCDIR}")
else()
    set(tavrilon_docdir "${CMAKE_INSTALL_DATAROOTDIR}/doc/tavrilon")
endif()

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
