# Run by CPack once the Debian package is made: adds the Static-Built-Using
# field, which CPack cannot write, to its control file and builds the
# package again from the same tree.

if(NOT CPACK_GENERATOR STREQUAL "DEB" OR CPACK_LULLWAIT_STATIC_BUILT_USING STREQUAL "")
  return()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/static-built-using")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${tree}/DEBIAN/control" control)
  string(REPLACE "\nDescription: " "\nStatic-Built-Using: ${CPACK_LULLWAIT_STATIC_BUILT_USING}\nDescription: "
         control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
