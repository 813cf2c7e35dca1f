# The time that the packages' files carry, the same for every build of one
# source: SOURCE_DATE_EPOCH when it is set; in a git checkout the last
# commit's time; in a release's source tarball, which has no .git, the time
# that tools/source-tarball wrote into it. Used by cpack and by the MSI's
# build, both of which run after configuring, so that a new commit counts.

set(LULLWAIT_SOURCE_DATE_FILE "packaging/source-date-epoch")

function(lullwait_source_date_epoch source_dir out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  elseif(EXISTS "${source_dir}/.git")
    execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  elseif(EXISTS "${source_dir}/${LULLWAIT_SOURCE_DATE_FILE}")
    file(STRINGS "${source_dir}/${LULLWAIT_SOURCE_DATE_FILE}" epoch LIMIT_COUNT 1)
  else()
    message(WARNING "Neither SOURCE_DATE_EPOCH, nor .git, nor ${LULLWAIT_SOURCE_DATE_FILE} in ${source_dir}: "
                    "the packages carry the build time and differ from build to build")
    string(TIMESTAMP epoch "%s" UTC)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "The source date '${epoch}' is no number of seconds since 1970")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()
