# The Windows zip: kelv.exe, its German catalogue and README-Windows.txt, in
# a folder of their own: build-windows/kelv-<version>-windows-x64.zip.

# Every program carries the manifest (UTF-8 code page, Windows 10 and 11).
foreach(program kelv kelv-emu)
  target_sources(${program} PRIVATE packaging/windows/kelv.rc)
endforeach()
set_source_files_properties(packaging/windows/kelv.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/windows/kelv.manifest)

find_program(KELV_STRIP ${KELV_MINGW_HOST}-strip REQUIRED)
set(KELV_ZIP_NAME kelv-${PROJECT_VERSION}-windows-x64)
set(KELV_ZIP ${CMAKE_BINARY_DIR}/${KELV_ZIP_NAME}.zip)
set(KELV_ZIP_TREE ${CMAKE_BINARY_DIR}/zip/${KELV_ZIP_NAME})
add_custom_command(OUTPUT ${KELV_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KELV_ZIP_TREE}/locale/de/LC_MESSAGES
  COMMAND ${KELV_STRIP} -o ${KELV_ZIP_TREE}/kelv.exe $<TARGET_FILE:kelv>
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/locale/de/LC_MESSAGES/kelv.mo
          ${KELV_ZIP_TREE}/locale/de/LC_MESSAGES/kelv.mo
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt
          -DOUT=${KELV_ZIP_TREE}/README-Windows.txt -P ${CMAKE_SOURCE_DIR}/cmake/crlf.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KELV_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip
          ${CMAKE_COMMAND} -E tar cf ${KELV_ZIP} --format=zip ${KELV_ZIP_NAME}
  DEPENDS kelv catalogues ${CMAKE_SOURCE_DIR}/packaging/windows/README-Windows.txt
  COMMENT "Packing ${KELV_ZIP_NAME}.zip"
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${KELV_ZIP})
