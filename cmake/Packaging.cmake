# Installing and packaging: `cmake --install` for either build, a Debian
# package of the POSIX program and a zip of the Windows one (`cpack` in the
# build tree; tools/package makes both).

include(GNUInstallDirs)

set(LULLWAIT_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME Lullwait)
set(CPACK_PACKAGE_VENDOR "the Lullwait developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "wait a number of seconds, or until a key is pressed")
set(CPACK_STRIP_FILES ON)

# Years and holder, as LICENSE states them: "2026 the Lullwait developers".
file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" LULLWAIT_COPYRIGHT REGEX "^Copyright \\(c\\) ")
string(REGEX REPLACE "^Copyright \\(c\\) " "" LULLWAIT_COPYRIGHT "${LULLWAIT_COPYRIGHT}")

if(WIN32)
  # Everything in the zip's one folder, with line ends that Notepad shows.
  install(TARGETS Lullwait RUNTIME DESTINATION .)
  configure_file("${LULLWAIT_PACKAGING_DIR}/windows/README.txt.in" README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file("${PROJECT_SOURCE_DIR}/LICENSE" LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "Lullwait-${PROJECT_VERSION}-win32")
else()
  set(LULLWAIT_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/lullwait")
  install(TARGETS Lullwait RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${PROJECT_SOURCE_DIR}/doc/Lullwait.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

  # The copyright file in Debian's machine-readable form, around the text of
  # LICENSE, which stays the one copy of the licence.
  file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license_text)
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_text "${license_text}")
  string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
  file(CONFIGURE OUTPUT copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Lullwait

Files: *
Copyright: ${LULLWAIT_COPYRIGHT}
License: Expat

License: Expat
 ${license_text}
")
  install(FILES "${PROJECT_BINARY_DIR}/copyright" DESTINATION "${LULLWAIT_DOC_DIR}")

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

  # The changelog's date is the build's, or SOURCE_DATE_EPOCH's when set,
  # which tools/package takes from the last commit.
  string(TIMESTAMP LULLWAIT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file("${LULLWAIT_PACKAGING_DIR}/debian/changelog.in" changelog @ONLY)

  # What only the Debian package gets, added in its staging tree: the
  # compressed manual page and changelog, and the lintian overrides.
  set(CPACK_LULLWAIT_CHANGELOG "${PROJECT_BINARY_DIR}/changelog")
  set(CPACK_LULLWAIT_LINTIAN_OVERRIDES "${LULLWAIT_PACKAGING_DIR}/debian/lintian-overrides")
  set(CPACK_LULLWAIT_MAN_PAGE "${CMAKE_INSTALL_MANDIR}/man1/Lullwait.1")
  set(CPACK_LULLWAIT_DOC_DIR "${LULLWAIT_DOC_DIR}")
  set(CPACK_LULLWAIT_STRIP "${CMAKE_STRIP}")
  set(CPACK_PRE_BUILD_SCRIPTS "${LULLWAIT_PACKAGING_DIR}/debian/staging.cmake")
endif()

include(CPack)
