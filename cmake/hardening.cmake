# SPDX-License-Identifier: MIT
# Debian's default hardening, each flag used only where the compiler or the
# linker takes it, since older compilers on clusters may lack one. Included
# only where the given flags harden nothing (see CMakeLists.txt); a packager
# turns it off altogether with -DTAVRILON_HARDENING=OFF.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(tavrilon_hardening_flags "")
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "TAVRILON_HAS${flag}" result)
    check_cxx_compiler_flag(${flag} ${result})
    if(${result})
        list(APPEND tavrilon_hardening_flags ${flag})
    endif()
endforeach()
check_linker_flag(CXX "LINKER:-z,relro" TAVRILON_HAS_RELRO)
check_linker_flag(CXX "LINKER:-z,now" TAVRILON_HAS_BIND_NOW)

# A FORTIFY level that the packager's flags set, or that the compiler sets
# by itself when it optimises (Ubuntu's and Fedora's 3), is kept.
if(tavrilon_given_flags MATCHES "_FORTIFY_SOURCE")
    set(TAVRILON_FORTIFIED_ALREADY ON)
else()
    set(CMAKE_REQUIRED_FLAGS -O2)
    check_cxx_source_compiles("#ifndef _FORTIFY_SOURCE
#error no FORTIFY level
#endif
int main() { return 0; }" TAVRILON_FORTIFIED_ALREADY)
    unset(CMAKE_REQUIRED_FLAGS)
endif()

# tavrilon_harden(TARGET): the flags for TARGET. FORTIFY needs the optimiser,
# so an unoptimised Debug build goes without it.
function(tavrilon_harden target)
    target_compile_options(${target} PRIVATE ${tavrilon_hardening_flags})
    if(NOT TAVRILON_FORTIFIED_ALREADY)
        target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
    if(TAVRILON_HAS_RELRO)
        target_link_options(${target} PRIVATE "LINKER:-z,relro")
    endif()
    if(TAVRILON_HAS_BIND_NOW)
        target_link_options(${target} PRIVATE "LINKER:-z,now")
    endif()
endfunction()
