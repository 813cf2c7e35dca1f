# Writes the program's licence file, naming what the linker put into it: cmake -D MAP=Lullwait.map -D BUILD_DIR=...
# -D SOURCE_DIR=... -D VERSION=1.4.0 -D OUTPUT=... [-D DEBIAN_OUTPUT=...]
# [-D WINDOWS=ON] -P licences.cmake, after the link that wrote MAP.
#
# Every file from outside the build that gave the program code (an archive
# member that the link map says was included, a start file it loaded) is
# looked up in dpkg's database; the files of the packages that share one
# copyright file are one library here, that copyright file quoted whole, and
# its licence named as LIBRARIES below says for its source package. A file
# of no package, or of a source package not named there, stops the build,
# rather than ship a program with a licence left unsaid.
#
# The Linux program's file is in Debian's machine-readable copyright format:
# OUTPUT, for any Linux, holds the licences' full texts; DEBIAN_OUTPUT, for
# the Debian package, points at /usr/share/common-licenses, as Debian asks.
# WINDOWS writes plain text with CR LF line ends instead, after LICENSE.

cmake_minimum_required(VERSION 3.25)

# Each source package (a regular expression): what it is, its licence by
# the copyright format's short name, its holders as its copyright file
# names them (the regular expression's group), and the licence's full text
# as Debian's base-files has it, where a licence asks that the text go with
# the program.
set(LIBRARIES
  "^glibc$" "The GNU C Library (glibc)" "LGPL-2.1+"
  "Copyright \\(C\\) (1991-[0-9]+ Free Software Foundation, Inc\\.)" "LGPL-2.1"
  "^gcc-[0-9]+(-cross)?$|^gcc-mingw-w64$" "GCC's runtime libraries (libgcc, libstdc++)"
  "GPL-3+ with GCC-exception-3.1" "GCC is Copyright \\(C\\) ([0-9, \n]+Free Software Foundation, Inc\\.)" "GPL-3"
  "^mingw-w64$" "mingw-w64's runtime, its import libraries and winpthreads"
  "ZPL-2.1, with parts in the public domain and under other permissive licences, and winpthreads under Expat, file by file as quoted below"
  "\nFiles: \\*\nCopyright: ([^\n]+)" "")
set(FIELDS 5)

# A file's text to quote: without blanks at line ends, nor the form feeds
# that break pages, as the format's lines keep neither.
function(lullwait_quoted file out)
  file(READ "${file}" text)
  string(ASCII 12 form_feed)
  string(REGEX REPLACE "[ \t${form_feed}]+\n" "\n" text "${text}")
  string(REGEX REPLACE "^\n+|\n+$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The files, by their real paths, sorted.
file(READ "${MAP}" map)
string(REGEX MATCHALL "\n/[^\n(]*\\.a\\(" members "${map}")
string(REGEX MATCHALL "\nLOAD /[^\n]*\\.o" objects "${map}")
set(files "")
foreach(file IN LISTS members objects)
  string(REGEX REPLACE "^\n(LOAD )?" "" file "${file}")
  string(REGEX REPLACE "\\($" "" file "${file}")
  file(REAL_PATH "${file}" file)
  string(FIND "${file}" "${BUILD_DIR}/" inside)
  if(NOT inside EQUAL 0)
    list(APPEND files "${file}")
  endif()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "${MAP} names no library: no licence file")
endif()

# Their packages, and the copyright file of each.
execute_process(COMMAND dpkg-query --search ${files} OUTPUT_VARIABLE owners RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
  message(FATAL_ERROR "A library linked into the program is in no Debian package, so its licence is unknown: ${error}")
endif()
# "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a", a line each; of a
# file that several packages share, the first.
set(owned "")
set(owners_of_owned "")
string(REGEX MATCHALL "[^\n]+" owners "${owners}")
foreach(line IN LISTS owners)
  if(line MATCHES "^([^:,]+(:[a-z0-9]+)?)(, [^:]+(:[a-z0-9]+)?)*: (/.*)$")
    list(APPEND owners_of_owned "${CMAKE_MATCH_1}")
    list(APPEND owned "${CMAKE_MATCH_5}")
  endif()
endforeach()
set(groups "")
foreach(file IN LISTS files)
  list(FIND owned "${file}" index)
  if(index LESS 0)
    message(FATAL_ERROR "dpkg names no package of ${file}: its licence is unknown")
  endif()
  list(GET owners_of_owned ${index} package)
  string(REGEX REPLACE ":.*" "" name "${package}")
  set(copyright "/usr/share/doc/${name}/copyright")
  if(NOT EXISTS "${copyright}")
    message(FATAL_ERROR "${file} is in ${package}, which has no ${copyright}")
  endif()
  file(REAL_PATH "${copyright}" copyright)
  list(FIND groups "${copyright}" group)
  if(group LESS 0)
    list(LENGTH groups group)
    list(APPEND groups "${copyright}")
    set(group_${group}_packages "")
    set(group_${group}_sources "")
    set(group_${group}_files "")
  endif()
  execute_process(COMMAND dpkg-query --show "--showformat=\${source:Package} \${source:Version}" "${package}"
                  OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND group_${group}_packages "${name}")
  list(APPEND group_${group}_sources "${source}")
  get_filename_component(file_name "${file}" NAME)
  list(APPEND group_${group}_files "${file_name}")
endforeach()

# What each library is, and its licence, from its first source package.
list(LENGTH LIBRARIES known)
list(LENGTH groups count)
math(EXPR last "${count} - 1")
foreach(group RANGE ${last})
  foreach(list IN ITEMS packages sources files)
    list(REMOVE_DUPLICATES group_${group}_${list})
    list(SORT group_${group}_${list})
  endforeach()
  list(GET group_${group}_sources 0 source)
  string(REGEX REPLACE " .*" "" source "${source}")
  list(GET groups ${group} copyright)
  lullwait_quoted("${copyright}" text)
  set(group_${group}_text "${text}")
  set(found OFF)
  foreach(entry RANGE 0 ${known} ${FIELDS})
    if(entry GREATER_EQUAL known)
      break()
    endif()
    list(GET LIBRARIES ${entry} pattern)
    if(source MATCHES "${pattern}")
      math(EXPR field "${entry} + 1")
      list(GET LIBRARIES ${field} group_${group}_title)
      math(EXPR field "${entry} + 2")
      list(GET LIBRARIES ${field} group_${group}_licence)
      math(EXPR field "${entry} + 3")
      list(GET LIBRARIES ${field} holders)
      math(EXPR field "${entry} + 4")
      list(GET LIBRARIES ${field} group_${group}_text_file)
      if(NOT text MATCHES "${holders}")
        message(FATAL_ERROR "${copyright} no longer says who holds ${source}'s copyright as licences.cmake expects")
      endif()
      set(group_${group}_holders "${CMAKE_MATCH_1}")
      set(found ON)
      break()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "The program holds ${group_${group}_files} of Debian's source package ${source}, "
                        "whose licence packaging/licences.cmake does not know: add it to LIBRARIES")
  endif()
endforeach()

# A text as a field's continuation lines: each line after a blank, an empty
# one as a dot.
function(lullwait_formatted text out)
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

# "glibc 2.36-9, gcc-12 12.2.0-14" -> the sentence that says where they are.
function(lullwait_sources sources out)
  set(places "")
  foreach(source IN LISTS sources)
    string(REPLACE " " ";" source "${source}")
    list(GET source 0 name)
    list(GET source 1 version)
    list(APPEND places "${name} ${version}: apt-get source ${name}=${version}, or\nhttps://snapshot.debian.org/package/${name}/${version}/")
  endforeach()
  list(JOIN places ";\n" places)
  set(${out} "${places}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE_DIR}/LICENSE" licence)
set(tarball "lullwait-${VERSION}.tar.gz")

if(WINDOWS)
  set(out "${licence}\n")
  string(APPEND out "Beside Lullwait's own code, under the MIT licence above, Lullwait.exe\n"
                    "holds parts of these libraries, each under its own licence, as the\n"
                    "linker took them from the Debian packages named:\n\n")
  foreach(group RANGE ${last})
    list(JOIN group_${group}_files ", " files)
    list(JOIN group_${group}_packages ", " packages)
    lullwait_sources("${group_${group}_sources}" sources)
    string(REPLACE "\n" "\n    " sources "${sources}")
    string(REPLACE "\n" "\n    " holders "${group_${group}_holders}")
    string(APPEND out "- ${group_${group}_title}\n"
                      "  Licence: ${group_${group}_licence}\n"
                      "  Copyright: ${holders}\n"
                      "  Parts of: ${files}, of Debian's packages ${packages}\n"
                      "  Source: Debian's source package ${sources}\n\n")
  endforeach()
  string(APPEND out "Lullwait's own source is its source tarball, ${tarball}, released with\n"
                    "this program. The copyright file of each library's packages follows, whole.\n")
  foreach(group RANGE ${last})
    list(GET groups ${group} copyright)
    string(APPEND out "\n\n=== ${group_${group}_title}: ${copyright} ===\n\n${group_${group}_text}\n")
  endforeach()
  string(REPLACE "\n" "\r\n" out "${out}")
  file(WRITE "${OUTPUT}" "${out}")
  return()
endif()

# LICENSE without its title and its copyright line, as the format has them
# in fields of their own.
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" expat "${licence}")
string(REGEX REPLACE "\n+$" "" expat "${expat}")
lullwait_formatted("${expat}" expat)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holders "${licence}")
set(holders "${CMAKE_MATCH_1}")

string(CONCAT comment "Beside Lullwait's own code, the program Lullwait holds parts of the files\n"
                     "that the paragraphs below name, as the linker took them from the Debian\n"
                     "packages named there, each under its own licence; each paragraph quotes\n"
                     "the copyright file of its packages whole.")
set(licences "")
foreach(group RANGE ${last})
  list(APPEND licences "${group_${group}_licence}")
  if(group_${group}_licence MATCHES "^LGPL")
    lullwait_sources("${group_${group}_sources}" sources)
    string(APPEND comment "\n\n${group_${group}_title} is under the GNU Lesser General Public License.\n"
                          "Its source, as it was linked, is Debian's source package\n${sources}.\n"
                          "Lullwait's own source, from which the program is linked again with a\n"
                          "changed library, is its source tarball, ${tarball}, released\n"
                          "with this program; its README says how to build it.")
  endif()
endforeach()
list(REMOVE_DUPLICATES licences)
lullwait_formatted("${comment}" comment)

set(paragraphs "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Lullwait
Comment:
${comment}

Files: *
Copyright: ${holders}
License: Expat
")
foreach(group RANGE ${last})
  list(JOIN group_${group}_files " " files)
  list(JOIN group_${group}_packages ", " packages)
  lullwait_formatted("${group_${group}_text}" text)
  string(REPLACE "\n" "\n " holders "${group_${group}_holders}")
  string(APPEND paragraphs "
Files: ${files}
Copyright: ${holders}
License: ${group_${group}_licence}
Comment: ${group_${group}_title}.
 From Debian's packages ${packages}, whose copyright file says:
 .
${text}
")
endforeach()

# The licences' own texts: in full for any Linux, where no common-licenses
# folder may be; pointed at for Debian, which has them all.
set(full "${paragraphs}\nLicense: Expat\n${expat}\n")
set(debian "${full}")
foreach(group RANGE ${last})
  list(FIND licences "${group_${group}_licence}" first)
  if(first LESS 0)
    continue()
  endif()
  list(REMOVE_AT licences ${first})
  set(name "${group_${group}_text_file}")
  if(name STREQUAL "")
    message(FATAL_ERROR "LIBRARIES names no text of ${group_${group}_licence}, which the copyright file needs")
  endif()
  lullwait_quoted("/usr/share/common-licenses/${name}" text)
  lullwait_formatted("${text}" text)
  string(APPEND full "\nLicense: ${group_${group}_licence}\n${text}\n")
  string(APPEND debian "\nLicense: ${group_${group}_licence}\n"
                       " On Debian systems, the complete text of the licence is in\n"
                       " /usr/share/common-licenses/${name}.")
  if(group_${group}_licence MATCHES "exception")
    string(APPEND debian " The exception is quoted above, in the paragraph\n of the files it covers.")
  endif()
  string(APPEND debian "\n")
endforeach()
file(WRITE "${OUTPUT}" "${full}")
if(DEFINED DEBIAN_OUTPUT)
  file(WRITE "${DEBIAN_OUTPUT}" "${debian}")
endif()
