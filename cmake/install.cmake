# Installing the program and making its release archive.
#
# `cmake --install <build> --prefix DIR` lays out:
#   DIR/lib/trelmora/             the program folder: the executable "trelmora", web-process/ with
#                                 the module its web view's content process loads, plugins/ with
#                                 the three host plug-in packages, and manifest.txt, the list of
#                                 the folder's files (one relative path a line, itself included)
#   DIR/bin/trelmora              a relative symbolic link to the executable
#   DIR/share/applications/com.quillmere.Trelmora.desktop   the launcher, running DIR/bin/trelmora
#   DIR/share/icons/hicolor/<size>/apps/com.quillmere.Trelmora.png
# Self-update replaces the program folder as a whole and only when it holds nothing but the files
# manifest.txt lists, so nothing else may ever be installed into it.
#
# The target `dist` makes build/dist/trelmora-<VERSION>-linux-<arch>.tar.gz, the program folder's
# contents in the update format, and its .minisig when TRELMORA_SIGNING_KEY names a minisign secret
# key file.
set(TRELMORA_PROGRAM_DIR lib/trelmora)
set(TRELMORA_APP_ID com.quillmere.Trelmora)
set(TRELMORA_SIGNING_KEY "" CACHE FILEPATH
    "minisign secret key file that the dist target signs the release archive with (none: unsigned)")

set(program_files trelmora web-process/trelmora-page-port.so)
install(TARGETS trelmora_web_process LIBRARY DESTINATION ${TRELMORA_PROGRAM_DIR}/web-process)
foreach(package TrelmoraCEP.zip TrelmoraUXP.ccx TrelmoraFigma.zip)
  list(APPEND program_files plugins/${package})
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/plugins/${package}
          DESTINATION ${TRELMORA_PROGRAM_DIR}/plugins)
endforeach()
list(APPEND program_files manifest.txt)
list(SORT program_files)
list(JOIN program_files "\n" manifest_text)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/install/manifest.txt CONTENT "${manifest_text}\n" @ONLY)

install(TARGETS trelmora RUNTIME DESTINATION ${TRELMORA_PROGRAM_DIR})
install(FILES ${CMAKE_BINARY_DIR}/install/manifest.txt DESTINATION ${TRELMORA_PROGRAM_DIR})
foreach(size 32x32 128x128)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/bundle/${size}.png
          DESTINATION share/icons/hicolor/${size}/apps RENAME ${TRELMORA_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/bundle/128x128@2x.png
        DESTINATION share/icons/hicolor/256x256/apps RENAME ${TRELMORA_APP_ID}.png)
# The link and the launcher name the prefix given at install time, so they are made then.
install(CODE "set(TRELMORA_PROGRAM_DIR \"${TRELMORA_PROGRAM_DIR}\")
set(TRELMORA_APP_ID \"${TRELMORA_APP_ID}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/install-launcher.cmake\")")

add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DVERSION=${TRELMORA_VERSION}
          -DARCH=${CMAKE_SYSTEM_PROCESSOR} -DPROGRAM_DIR=${TRELMORA_PROGRAM_DIR}
          -DSIGNING_KEY=${TRELMORA_SIGNING_KEY} -P ${PROJECT_SOURCE_DIR}/cmake/dist.cmake
  USES_TERMINAL  # minisign may ask for the key's password
  VERBATIM)
add_dependencies(dist trelmora trelmora_plugin_packages)
