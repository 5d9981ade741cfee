# SPDX-License-Identifier: MIT
# cpack in a build directory makes tavrilon-VERSION-Linux-ARCH.tar.gz and
# tavrilon_VERSION_ARCH.deb; a static build makes
# tavrilon-VERSION-Linux-ARCH-static.tar.gz alone.

set(TAVRILON_MAINTAINER "tavrilon developers <tavrilon@maintainer.invalid>" CACHE STRING
    "Name <address> of the package's maintainer, for the .deb and its changelog")

# The .deb's changelog, in Debian's format, made from CHANGELOG.md; it goes into
# the .deb alone (see package-config.cmake.in), as CHANGELOG.md is upstream's.
add_custom_command(OUTPUT changelog.gz
    COMMAND "${CMAKE_COMMAND}" "-DCHANGELOG=${PROJECT_SOURCE_DIR}/CHANGELOG.md"
            "-DVERSION=${PROJECT_VERSION}" "-DDATE=${TAVRILON_DATE}"
            "-DMAINTAINER=${TAVRILON_MAINTAINER}" "-DOUTPUT=changelog"
            -P "${PROJECT_SOURCE_DIR}/cmake/make-changelog.cmake"
    COMMAND "${GZIP}" -9nf changelog
    DEPENDS CHANGELOG.md cmake/make-changelog.cmake cmake/release-date.cmake
    COMMENT "Making the Debian changelog from CHANGELOG.md" VERBATIM)
add_custom_target(tavrilon_debian_changelog ALL DEPENDS changelog.gz)
install(FILES "${PROJECT_BINARY_DIR}/changelog.gz" DESTINATION "${tavrilon_docdir}"
    COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tavrilon)
set(CPACK_PACKAGE_VENDOR "tavrilon developers")
set(CPACK_PACKAGE_CONTACT "${TAVRILON_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "energy window around the highest occupied state, in binary32")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "tavrilon takes the highest occupied energy and a delta value, both in eV,\n"
    "prints the energy window reaching delta below and above that energy, and\n"
    "stores its two ends in energy_range.txt for the next step of an\n"
    "electronic-structure workflow. All arithmetic is IEEE-754 single precision\n"
    "(binary32): each argument is read as a double and rounded to binary32,\n"
    "each end is one correctly rounded binary32 difference or sum, and every\n"
    "number is printed by %f from its binary32 value, rounded to six decimals,\n"
    "the same digits on every machine.")
set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
# Each package with its SHA-256 sum beside it, as sha256sum -c reads it.
set(CPACK_PACKAGE_CHECKSUM SHA256)

# The same modes and owner whoever builds them, as Debian's builds force
# umask 022 and use fakeroot: directories 0755 (files are installed 0644,
# the program 0755), and every archive entry owned by root:root, which
# CPack's own archives take from the builder.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-modes.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/packages-owned-by-root.cmake")

# A cross build's .deb carries its target's Debian architecture, and its
# Depends are read off the target's own libraries, which dpkg-shlibdeps
# finds through DEB_HOST_ARCH. Without that architecture it makes no .deb:
# the build machine's label on a foreign binary would be a lie.
set(tavrilon_deb_arch "")
if(CMAKE_CROSSCOMPILING)
    find_program(DPKG_ARCHITECTURE dpkg-architecture)
    if(DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
        execute_process(
            COMMAND "${DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
            OUTPUT_VARIABLE tavrilon_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
            ERROR_QUIET RESULT_VARIABLE tavrilon_deb_arch_status)
        if(NOT tavrilon_deb_arch_status EQUAL 0)
            set(tavrilon_deb_arch "")
        endif()
    endif()
    if(NOT tavrilon_deb_arch)
        message(STATUS "No Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}: no .deb")
    endif()
endif()

if(TAVRILON_STATIC)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME "tavrilon-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}-static")
elseif(CMAKE_CROSSCOMPILING AND NOT tavrilon_deb_arch)
    set(CPACK_GENERATOR TGZ)
else()
    set(CPACK_GENERATOR TGZ DEB)
endif()

if(tavrilon_deb_arch)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${tavrilon_deb_arch}")
endif()
configure_file(cmake/package-config.cmake.in package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package-config.cmake")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binary: the C library alone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
