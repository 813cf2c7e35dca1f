# What the Debian package says about itself beyond CPack's own fields: its
# changelog, made from NEWS.md, and the source packages linked into the
# static program.

# A release time of NEWS.md, 2026-12-22 07:45 UTC, as a Debian changelog
# wants it: "Tue, 22 Dec 2026 07:45:00 +0000". Packages are made on Debian,
# whose date does the calendar.
function(lullwait_changelog_date iso_date out)
  if(NOT iso_date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9] UTC$")
    message(FATAL_ERROR "NEWS.md: '${iso_date}' is no time of the form 2026-12-22 07:45 UTC")
  endif()
  execute_process(COMMAND date --utc --rfc-email --date "${iso_date}"
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${date}" PARENT_SCOPE)
endfunction()

# NEWS.md's sections, "## 1.2.0 (2026-12-22 07:45 UTC)" each with a list of "- "
# items, as the package's changelog, newest first (lullwait_check_version
# has made sure that the newest is project()'s version). An "## Unreleased"
# section on top is left out: no release has those changes yet.
function(lullwait_debian_changelog news output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${news}")
  file(READ "${news}" text)
  string(REPLACE "`" "" text "${text}")
  string(REGEX MATCHALL "\n## [^\n]*" headings "\n${text}")
  list(GET headings 0 first)
  if(first STREQUAL "\n## Unreleased")
    list(POP_FRONT headings)
  endif()
  set(changelog "")
  set(rest "${text}")
  foreach(heading IN LISTS headings)
    if(NOT heading MATCHES "^\n## ([0-9.]+) \\(([^)]+)\\)$")
      message(FATAL_ERROR "NEWS.md: a section starts '## 1.2.0 (2026-12-22 07:45 UTC)', not '${heading}'")
    endif()
    set(version "${CMAKE_MATCH_1}")
    lullwait_changelog_date("${CMAKE_MATCH_2}" date)
    # The section's items: what lies between this heading and the next.
    string(FIND "${rest}" "${heading}" start)
    string(LENGTH "${heading}" heading_length)
    math(EXPR start "${start} + ${heading_length}")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "\n## " end)
    string(SUBSTRING "${rest}" 0 ${end} items)
    string(STRIP "${items}" items)
    string(REGEX REPLACE "(^|\n)- " "\\1  * " items "${items}")
    string(REGEX REPLACE "\n  ([^ *])" "\n    \\1" items "${items}")
    string(APPEND changelog "lullwait (${version}) stable; urgency=medium\n\n${items}\n\n"
                            " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n\n")
  endforeach()
  string(REGEX REPLACE "\n+$" "\n" changelog "${changelog}")
  file(WRITE "${output}" "${changelog}")
endfunction()

# Debian asks a statically linked program to name, in Static-Built-Using,
# the source packages of the libraries it holds: glibc for the C library,
# gcc-N for libstdc++ and libgcc, with the versions it was linked with. A
# cross compiler's libraries come in packages of their own, which name those
# sources in their Built-Using field. Empty where dpkg knows none of them.
function(lullwait_static_built_using out)
  set(sources "")
  foreach(library_and_source IN ITEMS "libc.a=glibc" "libstdc++.a=gcc-[0-9]+" "libgcc.a=gcc-[0-9]+")
    string(REPLACE "=" ";" library_and_source "${library_and_source}")
    list(GET library_and_source 0 library)
    list(GET library_and_source 1 source)
    execute_process(COMMAND "${CMAKE_CXX_COMPILER}" ${LULLWAIT_LIBC_FLAGS} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${path}" path)
    execute_process(COMMAND dpkg-query --search "${path}"
                    OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      message(STATUS "No package holds ${path}: no Static-Built-Using")
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    string(REGEX REPLACE ": .*" "" owner "${owner}")
    execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package} (= \${source:Version}), \${Built-Using}"
                            "${owner}"
                    OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
    if(NOT fields MATCHES "(^|, )(${source} \\(= [^)]+\\))")
      message(FATAL_ERROR "${owner}, which holds ${library}, names no source package ${source}: ${fields}")
    endif()
    list(APPEND sources "${CMAKE_MATCH_2}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(JOIN sources ", " sources)
  set(${out} "${sources}" PARENT_SCOPE)
endfunction()
