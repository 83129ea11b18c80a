# The release archive (run by the target `dist`): installs into a staging prefix, stripped, packs
# the program folder's contents into OUT_DIR/trelmora-<VERSION>-linux-<ARCH>.tar.gz (the files
# manifest.txt lists, by relative path) and signs it with minisign when SIGNING_KEY names a secret
# key file. Expects BUILD_DIR, VERSION, ARCH, PROGRAM_DIR and SIGNING_KEY; OUT_DIR (default
# BUILD_DIR/dist) is where the archive goes.
set(out_dir "${BUILD_DIR}/dist")
if(OUT_DIR)
  set(out_dir "${OUT_DIR}")
endif()
set(stage "${out_dir}/stage")
set(archive "${out_dir}/trelmora-${VERSION}-linux-${ARCH}.tar.gz")
file(REMOVE_RECURSE "${stage}")
file(REMOVE "${archive}" "${archive}.minisig")

execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${stage}" --strip
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
set(folder "${stage}/${PROGRAM_DIR}")
file(STRINGS "${folder}/manifest.txt" files)
file(GLOB_RECURSE present RELATIVE "${folder}" "${folder}/*")
list(SORT present)
if(NOT present STREQUAL files)
  message(FATAL_ERROR "The program folder holds ${present}, but manifest.txt lists ${files}")
endif()
# A fixed time and owner, so the same build gives the same archive.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar czf "${archive}" --format=pax --mtime=1980-01-01
                        -- ${files}
                WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
message(STATUS "Release archive: ${archive}")

if(SIGNING_KEY)
  find_program(MINISIGN minisign REQUIRED)
  execute_process(COMMAND ${MINISIGN} -S -s "${SIGNING_KEY}" -m "${archive}"
                  COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Signature: ${archive}.minisig")
else()
  message(STATUS "No signature: TRELMORA_SIGNING_KEY names no minisign secret key file")
endif()
