# SPDX-License-Identifier: MIT
# The printed digits are the product: refuse, before anything is built, the
# optimisation flags that give up IEEE-754 arithmetic. src/energy_range.cpp
# refuses them again where the compiler announces them; clang announces only
# some, and a packager's CXXFLAGS may carry any. Given to the linker (CMake
# seeds its flags from LDFLAGS), three of them link in a start-up routine
# that flushes subnormal numbers to zero.
foreach(flag -Ofast -ffast-math -ffinite-math-only -fno-signed-zeros -freciprocal-math
        -fassociative-math -funsafe-math-optimizations)
    if(" ${tavrilon_given_flags} " MATCHES " ${flag} ")
        message(FATAL_ERROR "tavrilon must not be built with ${flag}: its digits would no longer be exact")
    endif()
endforeach()
foreach(flag -Ofast -ffast-math -funsafe-math-optimizations)
    if(" ${tavrilon_given_link_flags} " MATCHES " ${flag} ")
        message(FATAL_ERROR "tavrilon must not be linked with ${flag}: it would flush subnormal numbers to zero")
    endif()
endforeach()
