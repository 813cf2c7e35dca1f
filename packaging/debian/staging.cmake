# Run by CPack in the Debian package's staging tree, before the package is
# made: Debian wants the manual page and the changelog compressed, and the
# changelog and lintian overrides belong to the package only, as does the
# copyright file that points at Debian's copies of the licences.

# Another generator, as `cpack -G TGZ`, gets the plain install tree.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc_dir "${root}/${CPACK_LULLWAIT_DOC_DIR}")
set(overrides_dir "${root}/share/lintian/overrides")

file(COPY_FILE "${CPACK_LULLWAIT_CHANGELOG}" "${doc_dir}/changelog")
file(COPY_FILE "${CPACK_LULLWAIT_COPYRIGHT}" "${doc_dir}/copyright")
# Only the overrides that this package's hints meet, each with the comment
# above it: a paragraph of the file each, the tag its override line's second
# word.
# A ";" stands aside meanwhile, since it separates CMake's list items.
file(READ "${CPACK_LULLWAIT_LINTIAN_OVERRIDES}" overrides)
string(REPLACE ";" "<semicolon>" overrides "${overrides}")
string(REGEX REPLACE "\n\n+" "\n\n;" paragraphs "${overrides}")
set(kept "")
foreach(paragraph IN LISTS paragraphs)
  # list(FIND), not IN_LIST: CPack runs this script under CMake's old
  # policies.
  if(paragraph MATCHES "(^|\n)lullwait: ([^ \n]+)")
    list(FIND CPACK_LULLWAIT_LINTIAN_TAGS "${CMAKE_MATCH_2}" applies)
    if(applies GREATER -1)
      string(APPEND kept "${paragraph}")
    endif()
  endif()
endforeach()
if(NOT kept STREQUAL "")
  file(MAKE_DIRECTORY "${overrides_dir}")
  string(REGEX REPLACE "\n+$" "\n" kept "${kept}")
  string(REPLACE "<semicolon>" ";" kept "${kept}")
  file(WRITE "${overrides_dir}/lullwait" "${kept}")
endif()

# -n leaves the name and time out of the gzip header: same input, same bytes.
foreach(file IN ITEMS "${root}/${CPACK_LULLWAIT_MAN_PAGE}" "${doc_dir}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# The lower-case page's link then points at the compressed page.
get_filename_component(man_dir "${root}/${CPACK_LULLWAIT_MAN_PAGE}" DIRECTORY)
file(REMOVE "${man_dir}/lullwait.1")
file(CREATE_LINK Lullwait.1.gz "${man_dir}/lullwait.1.gz" SYMBOLIC)

# CPack's strip keeps the compiler's notes; Debian's packages leave them out.
execute_process(COMMAND "${CPACK_LULLWAIT_STRIP}" --remove-section=.comment "${root}/bin/Lullwait"
                COMMAND_ERROR_IS_FATAL ANY)

# Every mode set here, none left to the builder's umask, which CPack's own
# folders and the copies above would otherwise take: the same package under
# any umask, and the modes Debian asks for.
set(executable "${root}/bin/Lullwait")
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(entry IN LISTS entries ITEMS "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  if(IS_SYMLINK "${entry}")
    continue()
  elseif(IS_DIRECTORY "${entry}" OR entry STREQUAL executable)
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
