# SPDX-License-Identifier: MIT
# cpack in a build directory makes tavrilon-VERSION-Linux-ARCH.tar.gz, or
# in a static build tavrilon-VERSION-Linux-ARCH-static.tar.gz. The .deb is
# built from packaging/debian (see cmake/debian-packaging.cmake).

set(CPACK_PACKAGE_NAME tavrilon)
set(CPACK_PACKAGE_VERSION "${TAVRILON_VERSION}")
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

set(CPACK_GENERATOR TGZ)
# The archive's name is set again at package time, from the version that
# the build wrote (package-config.cmake).
set(TAVRILON_PACKAGE_SUFFIX "")
if(TAVRILON_STATIC)
    set(TAVRILON_PACKAGE_SUFFIX "-static")
endif()
configure_file(cmake/package-config.cmake.in package-config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/package-config.cmake")

include(CPack)
