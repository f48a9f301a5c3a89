# Cross build for 64-bit Windows with mingw-w64 (Debian's g++-mingw-w64-x86-64).
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The posix thread model compilers are required: the win32 variant of GCC 12
# has no std::thread, std::mutex or std::condition_variable.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FSA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FSA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FSA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${FSA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${FSA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${FSA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the cross root only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${FSA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Call stacks take file and line from the executable's own DWARF line
# tables, which src/image/dwarf_line.cpp reads in versions 2 to 4 (GCC 12 writes
# 5 by default). Line tables (-g1) are all they need, and they keep the
# executable small.
# GCC 12 reports false -Wrestrict overlaps inside std::string assignments
# (GCC bug 105651) with this target's inlining; with -Werror they would stop
# the build in code that is correct.
set(CMAKE_C_FLAGS_INIT "-gdwarf-4")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4 -Wno-restrict")
foreach(_lang C CXX)
  set(CMAKE_${_lang}_FLAGS_DEBUG "-g1" CACHE STRING "")
  set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "")
endforeach()

# Every executable (plugin and tests) runs alone: no libstdc++, libgcc or
# winpthread DLLs beside it. zlib is taken from its static archive too.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine through a wrapper that keeps Wine quiet and
# headless and gives the build its own prefix.
get_filename_component(_fsa_tools_dir "${CMAKE_CURRENT_LIST_DIR}/../tools" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_fsa_tools_dir}/wine-run.sh;--prefix;${CMAKE_BINARY_DIR}/wineprefix")

# Header-only libraries of the host (nlohmann/json) are seen through a folder
# that holds only links to them, not through all of /usr/include.
set(_fsa_cross_deps "${CMAKE_BINARY_DIR}/cross-deps")
if(EXISTS /usr/include/nlohmann AND NOT EXISTS "${_fsa_cross_deps}/include/nlohmann")
  file(MAKE_DIRECTORY "${_fsa_cross_deps}/include")
  file(CREATE_LINK /usr/include/nlohmann "${_fsa_cross_deps}/include/nlohmann" SYMBOLIC)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${_fsa_cross_deps}")
