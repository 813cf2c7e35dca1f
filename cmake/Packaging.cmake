# Installing and packaging: `cmake --install` for either build, a Debian
# package of the POSIX program and a zip and an MSI of the Windows one
# (`cpack` in the build tree, and the target msi; tools/package makes all).

include(GNUInstallDirs)

set(LULLWAIT_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME Lullwait)
set(CPACK_PACKAGE_VENDOR "the Lullwait developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wait a number of seconds, or until a key is pressed")
# The Windows program is linked stripped, with no time in its header; strip
# again, it would get one (TimeDateStamp, and so CheckSum), and the zip's
# Lullwait.exe would no longer be the MSI's, which is the build's own.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
# Every file's time in the packages is the source's, not the build's.
set(CPACK_LULLWAIT_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${LULLWAIT_PACKAGING_DIR}/cpack-source-date.cmake")

# The program's licence file names the libraries that the linker put into
# it, as its map says them (packaging/licences.cmake), and is made anew at
# every link. The map is written in the build tree's top folder, where the
# link runs, by a name that no folder's characters can break.
target_link_options(Lullwait PRIVATE -Wl,-Map=Lullwait.map)
function(lullwait_licences)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "OUTPUT;OPTIONS")
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND "${CMAKE_COMMAND}" -D "MAP=${PROJECT_BINARY_DIR}/Lullwait.map" -D "BUILD_DIR=${PROJECT_BINARY_DIR}"
            -D "SOURCE_DIR=${PROJECT_SOURCE_DIR}" -D "VERSION=${PROJECT_VERSION}" ${arg_OPTIONS}
            -P "${LULLWAIT_PACKAGING_DIR}/licences.cmake"
    WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
    DEPENDS Lullwait "${LULLWAIT_PACKAGING_DIR}/licences.cmake" "${PROJECT_SOURCE_DIR}/LICENSE"
    VERBATIM)
  add_custom_target(licences ALL DEPENDS ${arg_OUTPUT})
endfunction()

if(WIN32)
  # Everything in the zip's one folder, with line ends that Notepad shows.
  install(TARGETS Lullwait RUNTIME DESTINATION .)
  configure_file("${LULLWAIT_PACKAGING_DIR}/windows/README.txt.in" README.txt @ONLY NEWLINE_STYLE CRLF)
  lullwait_licences(OUTPUT "${PROJECT_BINARY_DIR}/LICENSE.txt"
                    OPTIONS -D WINDOWS=ON -D "OUTPUT=${PROJECT_BINARY_DIR}/LICENSE.txt")
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Lullwait-${PROJECT_VERSION}-win32")
  set(CPACK_POST_BUILD_SCRIPTS "${LULLWAIT_PACKAGING_DIR}/windows/zip.cmake")

  # The installer: the zip's three files under Program Files, that folder on
  # the system PATH. wixl is Debian's package of that name, msibuild is in
  # msitools.
  find_program(LULLWAIT_WIXL wixl)
  find_program(LULLWAIT_MSIBUILD msibuild)
  find_program(LULLWAIT_MSIINFO msiinfo)
  # The custom action that takes the PATH entry away on uninstall, in the
  # MSI's Binary table: exported by its plain name, as the CustomAction
  # table names it, and needing no DLL beyond the system's.
  add_library(PathEntry MODULE "${LULLWAIT_PACKAGING_DIR}/windows/PathEntry.cpp")
  set_target_properties(PathEntry PROPERTIES PREFIX "")
  target_link_libraries(PathEntry PRIVATE lullwait_warnings -lmsi)
  target_link_options(PathEntry PRIVATE -static -Wl,--kill-at -Wl,--no-insert-timestamp -s)
  set(LULLWAIT_MSI "${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_FILE_NAME}.msi")
  if(LULLWAIT_WIXL AND LULLWAIT_MSIBUILD AND LULLWAIT_MSIINFO)
    # Made at every build, in a second: it carries the source date, which a
    # new commit changes without changing a file.
    add_custom_target(msi ALL
      COMMAND "${CMAKE_COMMAND}" -D "WIXL=${LULLWAIT_WIXL}" -D "MSIBUILD=${LULLWAIT_MSIBUILD}"
              -D "MSIINFO=${LULLWAIT_MSIINFO}" -D "SOURCE=${LULLWAIT_PACKAGING_DIR}/windows/Lullwait.wxs"
              -D "SOURCE_DIR=${PROJECT_SOURCE_DIR}" -D "VERSION=${PROJECT_VERSION}"
              -D "OUTPUT=${LULLWAIT_MSI}" -P "${LULLWAIT_PACKAGING_DIR}/windows/msi.cmake"
      WORKING_DIRECTORY "${PROJECT_BINARY_DIR}"
      BYPRODUCTS "${LULLWAIT_MSI}"
      DEPENDS Lullwait PathEntry "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt"
      VERBATIM)
  else()
    message(STATUS "wixl, msibuild or msiinfo not found (Debian's wixl and msitools): no MSI")
  endif()
else()
  set(LULLWAIT_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/lullwait")
  include("${CMAKE_CURRENT_LIST_DIR}/DebianFields.cmake")
  install(TARGETS Lullwait RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/doc/Lullwait.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  # Commands are lower case on Linux: `lullwait` and `man lullwait` too, as
  # links beside the program and its page.
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/links")
  file(CREATE_LINK Lullwait "${PROJECT_BINARY_DIR}/links/lullwait" SYMBOLIC)
  file(CREATE_LINK Lullwait.1 "${PROJECT_BINARY_DIR}/links/lullwait.1" SYMBOLIC)
  install(FILES "${PROJECT_BINARY_DIR}/links/lullwait" DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_BINARY_DIR}/links/lullwait.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${LULLWAIT_DOC_DIR}")

  # The copyright file in Debian's machine-readable form, around the text of
  # LICENSE, which stays the one copy of Lullwait's licence, and those of
  # the libraries in the program: installed with the licences' full texts,
  # for any Linux; the Debian package's points at Debian's own copies.
  lullwait_licences(OUTPUT "${PROJECT_BINARY_DIR}/copyright" "${PROJECT_BINARY_DIR}/copyright-debian"
                    OPTIONS -D "OUTPUT=${PROJECT_BINARY_DIR}/copyright"
                            -D "DEBIAN_OUTPUT=${PROJECT_BINARY_DIR}/copyright-debian")
  install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${LULLWAIT_DOC_DIR}")

  # For any Linux, where the program is static: a tarball of the same files,
  # to unpack under a prefix. Made at every build, as the MSI is.
  if(LULLWAIT_STATIC)
    set(LULLWAIT_TARBALL "${PROJECT_BINARY_DIR}/lullwait-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}.tar.gz")
    add_custom_target(tarball ALL
      COMMAND "${CMAKE_COMMAND}" -D "BUILD_DIR=${PROJECT_BINARY_DIR}" -D "SOURCE_DIR=${PROJECT_SOURCE_DIR}"
              -D "STRIP=${CMAKE_STRIP}" -D "OUTPUT=${LULLWAIT_TARBALL}" -P "${LULLWAIT_PACKAGING_DIR}/linux/tarball.cmake"
      BYPRODUCTS "${LULLWAIT_TARBALL}"
      DEPENDS Lullwait "${PROJECT_BINARY_DIR}/copyright"
      VERBATIM)
  endif()

  set(CPACK_GENERATOR DEB)
  set(LULLWAIT_MAINTAINER "the Lullwait developers <lullwait@example.org>"
      CACHE STRING "Maintainer of the Debian package, name and mail address")
  set(CPACK_DEBIAN_PACKAGE_NAME lullwait)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LULLWAIT_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # CPack puts the summary in front as the first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Lullwait shows a prompt with the seconds left, counts them down in
place and returns when the time is up or a key that types a character is
pressed. It is meant for shell scripts that give the reader a moment
before they go on. Redirected, it writes exactly the bytes a terminal
gets, backspaces and CR LF line ends included.")

  # A foreign machine's package says so; otherwise CPack asks dpkg.
  if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "Set CPACK_DEBIAN_PACKAGE_ARCHITECTURE to Debian's name of ${CMAKE_SYSTEM_PROCESSOR}")
  endif()

  lullwait_debian_changelog("${PROJECT_SOURCE_DIR}/NEWS.md" "${PROJECT_BINARY_DIR}/changelog")
  lullwait_static_built_using(LULLWAIT_STATIC_BUILT_USING)

  # What only the Debian package gets, added in its staging tree: the
  # compressed manual page and changelog, and the lintian overrides.
  set(CPACK_LULLWAIT_CHANGELOG "${PROJECT_BINARY_DIR}/changelog")
  set(CPACK_LULLWAIT_COPYRIGHT "${PROJECT_BINARY_DIR}/copyright-debian")
  set(CPACK_LULLWAIT_LINTIAN_OVERRIDES "${LULLWAIT_PACKAGING_DIR}/debian/lintian-overrides")
  # The overrides whose hints this package gets: a static-pie program looks
  # like a library to lintian, one at a fixed address like a static program;
  # the field is there only where the program holds libraries of packages.
  set(CPACK_LULLWAIT_LINTIAN_TAGS "")
  if(LULLWAIT_STATIC AND LULLWAIT_HARDEN AND LULLWAIT_LINKS_STATIC_PIE)
    list(APPEND CPACK_LULLWAIT_LINTIAN_TAGS shared-library-lacks-prerequisites)
  elseif(LULLWAIT_STATIC)
    list(APPEND CPACK_LULLWAIT_LINTIAN_TAGS statically-linked-binary)
  endif()
  if(NOT LULLWAIT_STATIC_BUILT_USING STREQUAL "")
    list(APPEND CPACK_LULLWAIT_LINTIAN_TAGS unknown-field)
  endif()
  # Every program holds GCC's start files, and so its copyright file quotes
  # GCC's.
  list(APPEND CPACK_LULLWAIT_LINTIAN_TAGS copyright-refers-to-symlink-license)
  set(CPACK_LULLWAIT_MAN_PAGE "${CMAKE_INSTALL_MANDIR}/man1/Lullwait.1")
  set(CPACK_LULLWAIT_DOC_DIR "${LULLWAIT_DOC_DIR}")
  set(CPACK_LULLWAIT_STRIP "${CMAKE_STRIP}")
  set(CPACK_PRE_BUILD_SCRIPTS "${LULLWAIT_PACKAGING_DIR}/debian/staging.cmake")
  # The control fields CPack gets wrong or does not know, put right in the
  # finished package.
  set(CPACK_LULLWAIT_STATIC_BUILT_USING "${LULLWAIT_STATIC_BUILT_USING}")
  set(CPACK_POST_BUILD_SCRIPTS "${LULLWAIT_PACKAGING_DIR}/debian/control-fields.cmake")
endif()

# The release's source tarball comes from tools/source-tarball; should
# anyone still run cpack's source generator, it packs the sources alone.
# A dot as [.], not as \\.: CPack copies these into its configuration
# files, where \. is no escape CMake knows.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/[.]git$" "/build/" "/out/")

include(CPack)
