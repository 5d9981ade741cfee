# cpack in a build directory makes tavrilon-VERSION-Linux-ARCH.tar.gz and
# tavrilon_VERSION_ARCH.deb; a static build makes
# tavrilon-VERSION-Linux-ARCH-static.tar.gz alone.

set(CPACK_PACKAGE_NAME tavrilon)
set(CPACK_PACKAGE_VENDOR "tavrilon developers")
set(CPACK_PACKAGE_CONTACT "tavrilon developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "energy window around the highest occupied state, in exact binary32")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "tavrilon takes the highest occupied energy and a delta value, both in eV,\n"
    "prints the energy window reaching delta below and above that energy, and\n"
    "stores its two ends in energy_range.txt for the next step of an\n"
    "electronic-structure workflow. All arithmetic is IEEE-754 single precision\n"
    "and every number is printed with six decimals, so the digits are exact and\n"
    "reproducible.")
set(CPACK_SYSTEM_NAME "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

if(TAVRILON_STATIC)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME "tavrilon-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}-static")
else()
    set(CPACK_GENERATOR TGZ DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binary: the C library alone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
