# The version is set once, in project(); the newest release in NEWS.md and
# the manual page's footer must name the same one, in every build, since
# each build's packages carry one of them. NEWS.md may open with a section
# "## Unreleased", the notes of what changed since that release, which no
# package's changelog tells.
function(lullwait_check_version)
  set(news "${PROJECT_SOURCE_DIR}/NEWS.md")
  set(page "${PROJECT_SOURCE_DIR}/doc/Lullwait.1")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${news}" "${page}")

  file(STRINGS "${news}" headings REGEX "^## " LIMIT_COUNT 2)
  list(POP_FRONT headings newest)
  if(newest STREQUAL "## Unreleased")
    list(POP_FRONT headings newest)
  endif()
  if(NOT newest MATCHES "^## ([0-9.]+) \\(")
    message(FATAL_ERROR "NEWS.md: the newest release's section must start '## ${PROJECT_VERSION} (' and its "
                        "time, below an '## Unreleased' section if there is one; it starts '${newest}'")
  endif()
  if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "NEWS.md's newest release is ${CMAKE_MATCH_1}, but project() says ${PROJECT_VERSION}")
  endif()

  file(STRINGS "${page}" title REGEX "^\\.TH ")
  string(FIND "${title}" "\"Lullwait ${PROJECT_VERSION}\"" found)
  if(found LESS 0)
    message(FATAL_ERROR "doc/Lullwait.1 says '${title}', not \"Lullwait ${PROJECT_VERSION}\"")
  endif()
endfunction()
