# The hardening that Debian's defaults give a program, for the POSIX
# program's own code: canaries in functions with arrays or addresses taken,
# the C library's checked copies of memcpy and the like where the sizes are
# known, and a program placed anywhere in memory whose relocated data is made
# read-only before main (static-pie, BIND_NOW). Branch targets are marked
# where the CPU can check them (x86). The C library's and libstdc++'s own
# code comes as their packages built it.
#
# lullwait_hardening carries the compile options; lullwait_link_program
# gives the one program its link options, so that the unit tests, which link
# the same modules, keep their own.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

option(LULLWAIT_HARDEN "Build the program hardened: stack protector, fortified calls, PIE, full RELRO" ON)

add_library(lullwait_hardening INTERFACE)
if(LULLWAIT_HARDEN)
  target_compile_options(lullwait_hardening INTERFACE -fPIE -fstack-protector-strong)
  # The checks need the optimiser's object sizes; without optimisation the
  # C library warns and checks nothing. A distribution's build type None
  # brings its own.
  target_compile_definitions(lullwait_hardening INTERFACE
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>")
  check_cxx_compiler_flag(-fcf-protection LULLWAIT_HAS_CF_PROTECTION)
  if(LULLWAIT_HAS_CF_PROTECTION)
    target_compile_options(lullwait_hardening INTERFACE -fcf-protection)
  endif()

  # A C library built without it (Debian's armhf has no rcrt1.o) links
  # static-pie programs no more; such a program stays at a fixed address.
  if(LULLWAIT_STATIC)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie ${LULLWAIT_LIBC_FLAGS})
    check_cxx_source_compiles("int main() { return 0; }" LULLWAIT_LINKS_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
    if(NOT LULLWAIT_LINKS_STATIC_PIE)
      message(STATUS "The C library links no static-pie program: Lullwait is static at a fixed address")
    endif()
  endif()
endif()

# Static or not, as LULLWAIT_STATIC says; hardened, position independent
# and bound at start.
function(lullwait_link_program target)
  if(LULLWAIT_STATIC AND LULLWAIT_HARDEN AND LULLWAIT_LINKS_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
  elseif(LULLWAIT_STATIC)
    target_link_options(${target} PRIVATE -static)
  elseif(LULLWAIT_HARDEN)
    target_link_options(${target} PRIVATE -pie)
  endif()
  if(LULLWAIT_HARDEN)
    target_link_options(${target} PRIVATE -Wl,-z,relro,-z,now)
  endif()
endfunction()
