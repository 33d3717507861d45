# Run by CPack after it made the zip: packs the same staged files again with
# pack-zip.py, so the same commit gives the same zip whenever and wherever it
# is built (CPack's own stores each file's times and owner), and writes its
# bill of materials beside it (write-sbom.sh). The sums of both go into
# SHA256SUMS.
find_program(python python3 REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.zip$")
    cmake_path(GET CPACK_TEMPORARY_DIRECTORY FILENAME top)
    cmake_path(GET CPACK_TEMPORARY_DIRECTORY PARENT_PATH staging)
    file(REMOVE ${package})
    execute_process(COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/pack-zip.py
                            ${package} ${staging} ${top} ${CPACK_VELMORA_SOURCE_DATE_EPOCH}
                    COMMAND_ERROR_IS_FATAL ANY)

    file(GLOB programs RELATIVE ${staging} ${staging}/${top}/velmora-tor-*.exe)
    list(SORT programs)
    list(JOIN programs " " programs)
    set(tables)
    foreach(table IN LISTS CPACK_VELMORA_COMPONENTS)
      list(APPEND tables ${top}/tor-bundle=${table})
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${CPACK_VELMORA_SOURCE_DATE_EPOCH}
                            bash ${CMAKE_CURRENT_LIST_DIR}/write-sbom.sh ${package} ${CPACK_PACKAGE_VERSION}
                            ${CPACK_VELMORA_COMPILER} ${programs} ${tables}
                    COMMAND_ERROR_IS_FATAL ANY)
    # CPack copies the zip from its own folder to the build folder, where
    # SHA256SUMS is; the bill of materials goes there itself.
    cmake_path(GET package FILENAME name)
    cmake_path(GET CPACK_VELMORA_CHECKSUMS PARENT_PATH release_dir)
    file(RENAME ${package}.spdx.json ${release_dir}/${name}.spdx.json)

    set(SUMS ${CPACK_VELMORA_CHECKSUMS})
    set(FILES ${package} ${release_dir}/${name}.spdx.json)
    include(${CMAKE_CURRENT_LIST_DIR}/checksums.cmake)
  endif()
endforeach()
