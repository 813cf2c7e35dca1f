# The hardening that Debian's defaults give a program, for the POSIX
# program's own code: canaries in functions with arrays or addresses taken,
# the C library's checked copies of memcpy and the like where the sizes are
# known, and a program placed anywhere in memory whose relocated data is made
# read-only before main (static-pie, BIND_NOW). The C library's and
# libstdc++'s own code comes as their packages built it.
#
# On x86 our own code is built with -fcf-protection and its objects are
# marked for IBT and SHSTK, but the programs are not: the linker marks a
# program only when every object in it is marked, and Debian 12's glibc
# comes unmarked (its libc.a and start files rcrt1.o, crti.o and crtn.o; for
# i386 also the cross compiler's crtbeginS.o and crtendS.o and parts of its
# libgcc and libstdc++), as -Wl,-z,cet-report=warning lists them.
#
# checksec (2.6.0) says of these stripped static programs "No canary found"
# and FORTIFY "No", and of armhf's, which has no dynamic section, "Partial
# RELRO" and "No PIE". readelf shows what they carry:
#   readelf -h: Type "DYN (Position-Independent Executable file)"; armhf's
#     "EXEC (Executable file)".
#   readelf -l: no INTERP (no loader), GNU_RELRO, GNU_STACK RW without E.
#   readelf -d: FLAGS BIND_NOW and FLAGS_1 "NOW PIE"; armhf's "There is no
#     dynamic section in this file."
#   readelf -n: x86-64's only "x86 ISA needed: x86-64-baseline"; i386's,
#     arm64's and armhf's no .note.gnu.property at all.
# Canaries and checked calls leave no trace in a stripped program; the
# libraries it is linked from, liblullwait_core.a and liblullwait_platform.a
# in the build tree, show them: readelf -sW lists __stack_chk_fail (i386's
# __stack_chk_fail_local), the canaries' check, and __memcpy_chk and
# __memmove_chk, the copies checked as they run.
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
