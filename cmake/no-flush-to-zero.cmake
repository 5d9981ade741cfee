# SPDX-License-Identifier: MIT
# Run after PROGRAM is linked: refuses a program that the linker gave the
# start-up routine of -ffast-math (crtfastmath.o, from GCC or clang), which
# sets flush-to-zero and denormals-are-zero, whatever flags brought it in.
# The program is removed, so that the next build links it again.
file(READ "${PROGRAM}.map" map)
if(map MATCHES "crtfastmath")
    file(REMOVE "${PROGRAM}")
    message(FATAL_ERROR "tavrilon must not be linked with -ffast-math, -Ofast or "
        "-funsafe-math-optimizations: it would flush subnormal numbers to zero, and its digits "
        "would no longer be exact")
endif()
