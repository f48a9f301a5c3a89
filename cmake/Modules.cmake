# One static library per package folder: fsa_module(<name> <dir> [DEPS ...]).
# Sources are the folder's own *.cpp files (not its sub-folders), so a new
# file needs no edit here.
function(fsa_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(APPEND srcs ${M_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# fsa_label(<label> <test>...): every test carries the label of its suite
# (unit, e2e or fault), and those of the Windows build also wine, as they run
# under it: ctest -L unit, ctest -L wine ...
function(fsa_label label)
  set(labels ${label})
  if(CMAKE_CROSSCOMPILING AND WIN32)
    list(APPEND labels wine)
  endif()
  set_tests_properties(${ARGN} PROPERTIES LABELS "${labels}")
endfunction()

# fsa_test(<name> [DIR <dir>] DEPS ...): one GoogleTest executable test_<name>
# from tests/unit/<dir>/*.cpp (<dir> defaults to <name>).
function(fsa_test name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${name})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/${T_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  # Most of a test file's compile time is the test framework's headers: one
  # translation unit per folder parses them once (FSA_UNITY_TESTS=OFF: one per file).
  if(FSA_UNITY_TESTS)
    set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE FSA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) every process start is costly and the
    # program's listing comes back with CR LF line ends: one CTest test per
    # executable, run through the emulator.
    add_test(NAME test_${name} COMMAND test_${name})
    set_tests_properties(test_${name} PROPERTIES ENVIRONMENT "FSA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" TIMEOUT 600)
    fsa_label(unit test_${name})
  else()
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "FSA_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS unit)
  endif()
endfunction()
