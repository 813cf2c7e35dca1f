# Makes the tarball for any Linux: cmake -D BUILD_DIR=... -D SOURCE_DIR=...
# -D STRIP=... -D OUTPUT=lullwait-1.4.0-linux-x86_64.tar.gz -P tarball.cmake.
# It holds what `cmake --install` puts under a prefix, in one folder named as
# the tarball, so that unpacked under a prefix without that folder it is
# installed there.
#
# The same source gives the same bytes: the entries sorted by name, owned by
# 0:0 with no names, every mode set rather than the builder's umask's, every
# time the source date's, and gzip's header without a name or a time.

include("${SOURCE_DIR}/cmake/SourceDate.cmake")
lullwait_source_date_epoch("${SOURCE_DIR}" epoch)

get_filename_component(name "${OUTPUT}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" name "${name}")
# One tarball in the build tree: an older version's would be shipped too.
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(GLOB earlier "${output_dir}/lullwait-*-linux-*.tar.gz")
if(earlier)
  file(REMOVE ${earlier})
endif()
set(staged "${OUTPUT}-files")
file(REMOVE_RECURSE "${staged}")
# cmake --install writes the build tree's install manifest, which lists for
# their removal the files that a real install put in place: kept as it was.
set(manifest "${BUILD_DIR}/install_manifest.txt")
if(EXISTS "${manifest}")
  file(RENAME "${manifest}" "${staged}-manifest")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${staged}/${name}" --strip
                OUTPUT_QUIET RESULT_VARIABLE installed)
file(REMOVE "${manifest}")
if(EXISTS "${staged}-manifest")
  file(RENAME "${staged}-manifest" "${manifest}")
endif()
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${staged} failed")
endif()
# The compiler's notes left out, as in the Debian package.
execute_process(COMMAND "${STRIP}" --remove-section=.comment "${staged}/${name}/bin/Lullwait"
                COMMAND_ERROR_IS_FATAL ANY)

execute_process(COMMAND tar --create --file=- --format=gnu --sort=name --owner=0 --group=0 --numeric-owner
                            --mtime=@${epoch} --mode=u=rwX,go=rX -C "${staged}" "${name}"
                COMMAND gzip -9n
                OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${staged}")
