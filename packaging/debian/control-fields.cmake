# Run by CPack once the Debian package is made: puts right in its control
# file what CPack cannot, and builds the package again from the same tree.
# Installed-Size: CPack counts the lullwait link as a second copy of the
# program; Debian counts what is installed, in KiB rounded up for each file,
# one for each link and folder, as dpkg-gencontrol does. Static-Built-Using:
# a field CPack does not know.

if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

function(lullwait_installed_size tree out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_SYMLINK "${tree}/${entry}" OR IS_DIRECTORY "${tree}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  set(${out} ${kib} PARENT_SCOPE)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/control-fields")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  lullwait_installed_size("${tree}" installed_size)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${installed_size}\n" control "${control}")
  if(NOT CPACK_LULLWAIT_STATIC_BUILT_USING STREQUAL "")
    string(REPLACE "\nDescription: " "\nStatic-Built-Using: ${CPACK_LULLWAIT_STATIC_BUILT_USING}\nDescription: "
           control "${control}")
  endif()
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
