# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

install(TARGETS tavrilon RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A stripped install (cmake --install --strip, and the packages) also drops
# the .comment and .note sections, as Debian's own builds do.
install(CODE "
if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tavrilon>\"
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR \"cannot strip tavrilon: \${status}\")
    endif()
endif()")

install(FILES "${PROJECT_BINARY_DIR}/tavrilon.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md "${PROJECT_BINARY_DIR}/copyright" "${PROJECT_BINARY_DIR}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# Read by lintian alone: only the .deb installs it (see packaging.cmake).
install(FILES cmake/tavrilon.lintian-overrides
    DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" RENAME tavrilon
    COMPONENT deb EXCLUDE_FROM_ALL)
