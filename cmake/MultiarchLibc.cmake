# A foreign machine's program is linked with the release's own C library for
# that machine, Debian's multiarch libc6-dev:ARCH, which gets the stable
# release's updates, rather than the copy that comes with the cross compiler
# (libc6-dev-ARCH-cross), which stays at the release's first version. The
# cross compiler looks in its own folder, /usr/TRIPLET/include and lib,
# before the multiarch ones, so the headers are searched as the compiler
# would without that folder, and the start files and libraries come from
# /usr/lib/MULTIARCH first. LULLWAIT_LIBC_FLAGS are the flags that pick the
# library, for whoever asks the compiler where it is.

execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-multiarch
                OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine
                OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(libc_dir "/usr/lib/${multiarch}")
if(NOT EXISTS "${libc_dir}/libc.a")
  message(FATAL_ERROR "No ${libc_dir}/libc.a: install Debian's libc6-dev for ${multiarch} "
                      "(libc6-dev:ARCH, tools/install-deps package)")
endif()

execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -x c++ -E -v /dev/null
                OUTPUT_QUIET ERROR_VARIABLE verbose COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "#include <...> search starts here:\n(.*)\nEnd of search list" searched "${verbose}")
string(REGEX REPLACE "\n *" ";" searched "${CMAKE_MATCH_1}")
string(STRIP "${searched}" searched)
set(include_options -nostdinc)
foreach(folder IN LISTS searched)
  file(REAL_PATH "${folder}" folder)
  if(NOT folder STREQUAL "/usr/${triplet}/include")
    list(APPEND include_options "SHELL:-isystem ${folder}")
  endif()
endforeach()
add_compile_options(${include_options})

set(LULLWAIT_LIBC_FLAGS "-B${libc_dir}/")
add_link_options(${LULLWAIT_LIBC_FLAGS})
