# Run by CPack once the zip is made: makes it again from the same files with
# Info-ZIP's zip -X, since CPack writes the builder's user and group into
# every entry, and so another zip for every builder. Each file carries the
# source date, read as UTC, zip's times being local.

if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()

find_program(ZIP zip REQUIRED)
set(ENV{TZ} UTC)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT files)
execute_process(COMMAND touch --no-create --date=@$ENV{SOURCE_DATE_EPOCH} ${files}
                WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  execute_process(COMMAND "${ZIP}" -X -D -9 -q "${package}" ${files}
                  WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
