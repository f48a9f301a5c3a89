# The three build texts: compile date (RFC 1123 with a numeric offset; CMake
# honours SOURCE_DATE_EPOCH here), the source revision, and the metadata JSON.
string(TIMESTAMP FSA_COMPILE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(FSA_BUILD_SHA "0000000000000000000000000000000000000000")
if(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE _sha OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _rc ERROR_QUIET)
    if(_rc EQUAL 0 AND _sha MATCHES "^[0-9a-f]+$")
      string(LENGTH "${_sha}" _len)
      if(_len EQUAL 40)
        set(FSA_BUILD_SHA "${_sha}")
      endif()
    endif()
    # Reconfigure when the checked-out revision moves.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/HEAD)
    if(EXISTS ${CMAKE_SOURCE_DIR}/.git/refs/heads/main)
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/refs/heads/main)
    endif()
  endif()
endif()

set(FSA_METADATA_FILE ${CMAKE_SOURCE_DIR}/metadata/build_metadata.json)
file(READ ${FSA_METADATA_FILE} FSA_BUILD_METADATA)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FSA_METADATA_FILE})
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_info.cpp.in ${CMAKE_BINARY_DIR}/generated/build_info.cpp @ONLY)
