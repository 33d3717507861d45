# Same bytes from the same commit, whatever the build folder and the hour:
# no build path in the programs, no link time in the Windows headers, and one
# time for every packaged file's date.

# __FILE__ and the debug information name sources relative to the checkout.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# The PE header's time stamp: 0 rather than the link's time.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# The release's time: SOURCE_DATE_EPOCH from the environment, else the last
# commit's, else (a source tree without git) the time of this file.
set(VELMORA_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(VELMORA_SOURCE_DATE_EPOCH STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE VELMORA_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(NOT VELMORA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  file(TIMESTAMP ${CMAKE_CURRENT_LIST_FILE} VELMORA_SOURCE_DATE_EPOCH "%s" UTC)
endif()
