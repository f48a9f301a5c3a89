# Everything comes from Debian packages (tools/setup.sh installs them).
find_package(Threads REQUIRED)
# The plugin links statically (FSA_STATIC): take zlib's archive, not the
# shared library, which a static link cannot use.
if(FSA_STATIC)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  # Cross builds see only the links that tools/setup.sh puts in a private folder.
  find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${NLOHMANN_JSON_INCLUDE})
endif()

if(FSA_TESTS)
  if(CMAKE_CROSSCOMPILING)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Newer googletest sources define these names themselves.
    foreach(_gt gtest gtest_main gmock)
      if(NOT TARGET GTest::${_gt})
        add_library(GTest::${_gt} ALIAS ${_gt})
      endif()
    endforeach()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
endif()

# Call stacks: GCC's libbacktrace (shipped by libgcc-12-dev) resolves
# addresses to function, file and line on ELF targets.
if(NOT WIN32)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
                  OUTPUT_VARIABLE FSA_LIBBACKTRACE OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${FSA_LIBBACKTRACE}")
    # clang does not search GCC's private folder; ask gcc where it is.
    execute_process(COMMAND gcc -print-file-name=libbacktrace.a
                    OUTPUT_VARIABLE FSA_LIBBACKTRACE OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(EXISTS "${FSA_LIBBACKTRACE}")
    get_filename_component(FSA_LIBBACKTRACE_DIR "${FSA_LIBBACKTRACE}" DIRECTORY)
    add_library(fsa_backtrace STATIC IMPORTED)
    set_target_properties(fsa_backtrace PROPERTIES IMPORTED_LOCATION "${FSA_LIBBACKTRACE}")
    target_include_directories(fsa_backtrace INTERFACE "${FSA_LIBBACKTRACE_DIR}/include")
    target_compile_definitions(fsa_backtrace INTERFACE FSA_HAVE_LIBBACKTRACE=1)
  else()
    add_library(fsa_backtrace INTERFACE)
  endif()
else()
  add_library(fsa_backtrace INTERFACE)
endif()
