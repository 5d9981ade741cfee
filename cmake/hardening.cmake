# SPDX-License-Identifier: MIT
# Debian's default hardening, each flag used only where the compiler or the
# linker takes it, since older compilers on clusters may lack one.
#
# BIND_NOW (-Wl,-z,now) is left out on purpose: it makes the loader resolve
# every symbol before main, about 1.8% more instructions for a run that is
# almost all start-up, where all of the rest costs 0.4% (bench/startup.sh
# measures both). A packager who wants it adds
# -DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,now.
include(CheckCXXCompilerFlag)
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

# tavrilon_harden(TARGET): the flags for TARGET. FORTIFY needs the optimiser,
# so an unoptimised Debug build goes without it; a compiler that defines it
# by itself has its own value replaced.
function(tavrilon_harden target)
    target_compile_options(${target} PRIVATE ${tavrilon_hardening_flags}
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    if(TAVRILON_HAS_RELRO)
        target_link_options(${target} PRIVATE "LINKER:-z,relro")
    endif()
endfunction()
