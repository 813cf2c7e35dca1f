# The version is set once, in project(); the newest section of NEWS.md and
# the manual page's footer must name the same one, in every build, since
# each build's packages carry one of them.
function(lullwait_check_version)
  set(news "${PROJECT_SOURCE_DIR}/NEWS.md")
  set(page "${PROJECT_SOURCE_DIR}/doc/Lullwait.1")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${news}" "${page}")

  file(STRINGS "${news}" newest REGEX "^## " LIMIT_COUNT 1)
  if(NOT newest MATCHES "^## ([0-9.]+) ")
    message(FATAL_ERROR "NEWS.md: its first section starts '## 1.2.0 (2026-12-22 07:45 UTC)', not '${newest}'")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "NEWS.md begins with ${CMAKE_MATCH_1}, but project() says ${PROJECT_VERSION}")
  endif()

  file(STRINGS "${page}" title REGEX "^\\.TH ")
  string(FIND "${title}" "\"Lullwait ${PROJECT_VERSION}\"" found)
  if(found LESS 0)
    message(FATAL_ERROR "doc/Lullwait.1 says '${title}', not \"Lullwait ${PROJECT_VERSION}\"")
  endif()
endfunction()
