# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE):
# cpack stamps the files' times from SOURCE_DATE_EPOCH, which this sets
# from the source when the builder has not.
include("${CPACK_LULLWAIT_SOURCE_DIR}/cmake/SourceDate.cmake")
lullwait_source_date_epoch("${CPACK_LULLWAIT_SOURCE_DIR}" epoch)
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
