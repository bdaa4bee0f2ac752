# Helpers shared by every directory of the tree.

# tessor_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with include/ as its public headers.
function(tessor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# tessor_test(NAME SOURCES ... [DEPS ...])
# A GoogleTest executable registered with CTest. Tests find their committed
# fixtures through TESSOR_TEST_DATA_DIR (the directory's tests/data).
function(tessor_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  set(paths_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp)
  file(CONFIGURE OUTPUT ${paths_src} CONTENT
"extern \"C\" const char tessor_test_data_dir[] = \"${CMAKE_CURRENT_SOURCE_DIR}/tests/data\";
extern \"C\" const char tessor_source_dir[] = \"${CMAKE_SOURCE_DIR}\";
extern \"C\" const char tessor_binary_dir[] = \"${CMAKE_BINARY_DIR}\";
")
  add_executable(${name} ${ARG_SOURCES} ${paths_src})
  set_source_files_properties(${paths_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/test_paths.h)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tessor_program(NAME SOURCES ... [DEPS ...])
# A deliverable program; it links the source-revision marker.
function(tessor_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tessor_base)
endfunction()

# tessor_fuzzer(NAME SOURCES ... [DEPS ...]): built only with TESSOR_FUZZ (clang).
function(tessor_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(TESSOR_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  endif()
endfunction()
