# Everything comes from Debian packages (tools/setup.sh installs them).
find_package(Threads REQUIRED)
# The plugin links statically (FSA_STATIC): take zlib's archive, not the
# shared library, which a static link cannot use.
if(FSA_STATIC)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
# Content digests: libcrypto on Linux (its archive in the static build, so
# start-up loads nothing more); on Windows the system's CNG, bcrypt.dll,
# loaded on first use (src/os/windows/digest.cpp), so nothing is linked.
if(NOT WIN32)
  if(FSA_STATIC)
    set(OPENSSL_USE_STATIC_LIBS ON)
  endif()
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  set(FSA_DIGEST_LIBS OpenSSL::Crypto)
else()
  set(FSA_DIGEST_LIBS)
endif()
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
