# SPDX-License-Identifier: MIT
# The printed digits are the product: refuse, before anything is built, the
# optimisation flags that give up IEEE-754 arithmetic. src/energy_range.cpp
# refuses them again where the compiler announces them; clang announces only
# some, and a packager's CXXFLAGS may carry any.
foreach(flag -Ofast -ffast-math -ffinite-math-only -fno-signed-zeros -freciprocal-math
        -fassociative-math -funsafe-math-optimizations)
    if(" ${tavrilon_given_flags} " MATCHES " ${flag} ")
        message(FATAL_ERROR "tavrilon must not be built with ${flag}: its digits would no longer be exact")
    endif()
endforeach()
