# Helpers shared by every directory of the tree.

# Unity (jumbo) builds: the sources of a test program or library are compiled
# in batches, each one unit that includes them. The batch files include the
# sources by a path relative to the build directory, so every checkout
# compiles the same text and shares cache entries; compiler messages and test
# failures still name the original file. Sources in one target must therefore
# not define two things of one name at file scope, anonymous namespaces
# included.
#
# Every batch compiles the headers its sources share, and the inline and
# template code they instantiate, once for all of them: two library batches of
# 8 sources joined into one of 16 compile in about a fifth less processor time,
# four batches of 16 joined into two of 29 in about a sixth less, and two test
# batches of 13 joined into one of 26 in about a fifth less. Larger batches
# cost parallelism and memory (about 1.1 GB for a library batch of 29 sources
# and 1.2 GB for a test batch of 26), not processor time, which is what a
# build on few cores waits for. A target's sources are spread evenly over its
# batches (no batch of one left over). Libraries take up to 64 sources a
# batch: the ones of 50 to 60 sources compile in one batch (two of up to 59
# for the controller's areas) in about an eighth less than in batches of 29,
# at 1.3 to 1.7 GB a job. Test programs take up to 48: a test batch of 51
# sources needed 1.9 GB.
option(TESSOR_UNITY "Compile test programs and libraries in unity batches" ON)
set(TESSOR_UNITY_LIBRARY_BATCH_SIZE 64 CACHE STRING "Largest number of sources per unity batch of a library")
set(TESSOR_UNITY_TEST_BATCH_SIZE 48 CACHE STRING "Largest number of sources per unity batch of a test program")

# tessor_unity_sources(OUT TARGET [TEST] SOURCES...): the sources to compile,
# with the target's own .cpp files replaced by generated batch files.
function(tessor_unity_sources out target)
  set(sources ${ARGN})
  set(test OFF)
  if(sources AND "${ARGV2}" STREQUAL "TEST")
    list(POP_FRONT sources)
    set(test ON)
  endif()
  if(NOT TESSOR_UNITY)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  set(kept)
  set(batched)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    # Generated sources (in the build tree, which may lie inside the source
    # tree) compile on their own: a batch does not wait for them.
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${abs}" NORMALIZE inside)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${abs}" NORMALIZE generated)
    if(generated)
      set(inside OFF)
    endif()
    # A source with options of its own is compiled on its own.
    get_source_file_property(own_options ${abs} COMPILE_OPTIONS)
    get_source_file_property(own_definitions ${abs} COMPILE_DEFINITIONS)
    if(src MATCHES "\\.cpp$" AND inside AND NOT own_options AND NOT own_definitions)
      list(APPEND batched ${abs})
    else()
      list(APPEND kept ${src})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    set(${out} ${sources} PARENT_SCOPE)
    return()
  endif()
  # Where each batch ends: the sources, in order, divided evenly over the
  # fewest batches of at most TESSOR_UNITY_LIBRARY_BATCH_SIZE (a library) or
  # TESSOR_UNITY_TEST_BATCH_SIZE (a test program).
  if(test)
    set(size ${TESSOR_UNITY_TEST_BATCH_SIZE})
  else()
    set(size ${TESSOR_UNITY_LIBRARY_BATCH_SIZE})
  endif()
  math(EXPR batches "(${count} + ${size} - 1) / ${size}")
  set(index 0)
  set(batch 0)
  set(text "")
  foreach(abs IN LISTS batched)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_BINARY_DIR} ${abs})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR index "${index} + 1")
    # Batch b holds the sources up to index (b + 1) * count / batches.
    math(EXPR end "(${batch} + 1) * ${count} / ${batches}")
    if(index EQUAL end)
      set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity_${batch}.cpp)
      file(CONFIGURE OUTPUT ${file} CONTENT "// Unity batch ${batch} of ${target}.\n${text}" @ONLY)
      # Types of an anonymous namespace used by a class of another included
      # source are fine here: every source of the batch is one unit.
      set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
      list(APPEND kept ${file})
      set(text "")
      math(EXPR batch "${batch} + 1")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

# tessor_library(NAME SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY] [NO_GROUP])
# A static library with include/ as its public headers, compiled in unity
# batches unless NO_UNITY is given. The batches are made at the end of the
# directory, so that tessor_library_sources can still add to them.
#
# A directory whose component is made of many small libraries (one per area)
# may set TESSOR_LIBRARY_GROUP to the name of one static library: the sources
# of every library it declares then compile in that library's batches, and
# NAME is an interface library of its headers, its dependencies and the
# group. A batch of one area of a few sources compiles the component's
# shared headers and template code for those few alone: the controller's
# areas compile in about a third less processor time in four shared batches
# than in twenty of their own. NO_GROUP (or NO_UNITY) keeps a library out,
# as a library that depends on one outside the group must be.
#
# In a directory that sets TESSOR_INTERACTIVE, the library (or the group's)
# takes the interactive programs' optimisation (_tessor_interactive_optimisation).
function(tessor_library name)
  cmake_parse_arguments(ARG "NO_UNITY;NO_GROUP" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(abs_sources)
  foreach(src IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    list(APPEND abs_sources ${abs})
  endforeach()
  if(TESSOR_LIBRARY_GROUP AND TESSOR_UNITY AND NOT ARG_NO_UNITY AND NOT ARG_NO_GROUP)
    set(group ${TESSOR_LIBRARY_GROUP})
    if(NOT TARGET ${group})
      add_library(${group} STATIC)
      _tessor_interactive_optimisation(${group})
      set_property(TARGET ${group} PROPERTY TESSOR_UNITY_PENDING "")
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessor_library_group [[${group}]])")
    endif()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${group} ${ARG_DEPS})
    set_property(TARGET ${name} PROPERTY TESSOR_LIBRARY_GROUP ${group})
    set_property(TARGET ${group} APPEND PROPERTY TESSOR_UNITY_PENDING ${abs_sources})
    set_property(TARGET ${group} APPEND PROPERTY TESSOR_GROUP_MEMBERS ${name})
    set_property(TARGET ${group} APPEND PROPERTY TESSOR_GROUP_DEPS ${ARG_DEPS})
    set_property(TARGET ${group} APPEND PROPERTY TESSOR_GROUP_PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
    set_property(TARGET ${group} APPEND PROPERTY TESSOR_GROUP_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set_property(TARGET ${group} APPEND PROPERTY TESSOR_GROUP_PRIVATE_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src)
    return()
  endif()
  if(ARG_NO_UNITY OR NOT TESSOR_UNITY)
    add_library(${name} STATIC ${ARG_SOURCES})
  else()
    add_library(${name} STATIC)
    set_property(TARGET ${name} PROPERTY TESSOR_UNITY_PENDING ${abs_sources})
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessor_library_batches [[${name}]])")
  endif()
  _tessor_interactive_optimisation(${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# An interactive program (the terminal controller) spends its time waiting on
# the terminal, its peers and the programs it starts, not in its own code:
# where its directory sets TESSOR_INTERACTIVE, its libraries and programs
# compile with -O1 rather than the build's -O2 (RelWithDebInfo and Release),
# about 40 % less compile time for its batches. Warnings are checked the same
# way; its test programs and test support keep their -Og, and the libraries
# it links from elsewhere their own optimisation.
function(_tessor_interactive_optimisation name)
  if(TESSOR_INTERACTIVE AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# tessor_library_sources(NAME SOURCES ...)
# More sources of a library declared by tessor_library earlier in the same
# directory (an area's part of a larger library, or a generated source),
# compiled in the library's own unity batches (or its group's) rather than
# each on its own; sources outside the source tree compile on their own.
function(tessor_library_sources name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  get_property(group TARGET ${name} PROPERTY TESSOR_LIBRARY_GROUP)
  if(group)
    set(name ${group})
  endif()
  get_property(pending TARGET ${name} PROPERTY TESSOR_UNITY_PENDING SET)
  if(NOT pending)
    target_sources(${name} PRIVATE ${ARG_SOURCES})
    return()
  endif()
  foreach(src IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    set_property(TARGET ${name} APPEND PROPERTY TESSOR_UNITY_PENDING ${abs})
  endforeach()
endfunction()

# The group library of TESSOR_LIBRARY_GROUP, at the end of the directory:
# every member's sources in its batches, the members' headers, and their
# dependencies outside the group.
function(_tessor_library_group group)
  foreach(what IN ITEMS MEMBERS DEPS PRIVATE_DEPS INCLUDES PRIVATE_INCLUDES)
    get_property(${what} TARGET ${group} PROPERTY TESSOR_GROUP_${what})
    list(REMOVE_DUPLICATES ${what})
  endforeach()
  list(REMOVE_ITEM DEPS ${MEMBERS})
  list(REMOVE_ITEM PRIVATE_DEPS ${MEMBERS})
  target_include_directories(${group} PUBLIC ${INCLUDES} PRIVATE ${PRIVATE_INCLUDES})
  target_link_libraries(${group} PUBLIC ${DEPS} PRIVATE ${PRIVATE_DEPS})
  _tessor_library_batches(${group})
endfunction()

function(_tessor_library_batches name)
  get_property(sources TARGET ${name} PROPERTY TESSOR_UNITY_PENDING)
  tessor_unity_sources(sources ${name} ${sources})
  target_sources(${name} PRIVATE ${sources})
endfunction()

# Test programs share one precompiled header (cmake/test_pch.hpp, which
# brings test_paths.h): GoogleTest and the common standard headers are parsed
# once for the whole build instead of once per unit, about 2.5 s of processor
# time less for each unit that uses it. A precompiled header is only sound for
# units compiled with the options it was made with, and GCC does not check
# them all (it refuses other macro definitions, but takes other code
# generation options without a word), so it is made by a program of its own
# compiled exactly as every test program is (_tessor_test_compile), and a
# program or source given options of its own compiles without it. Libraries
# do not share one: at -O2, GCC 12 inlines the string code of some units
# differently under a precompiled header and reports false -Warray-bounds
# and -Wstringop-overflow errors in libstdc++.
option(TESSOR_TEST_PCH "Compile the test programs with one shared precompiled header" ON)

# The libraries and options of a test program, and of the program that
# makes the test programs' precompiled header.
function(_tessor_test_compile name)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  _tessor_checking_optimisation(${name})
endfunction()

# Test code is compiled for checking, not for speed: the libraries under test
# keep the build's optimisation, the test sources themselves take the cheaper
# -Og (about 40% less compile time than -O2 for GoogleTest bodies).
function(_tessor_checking_optimisation name)
  if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    target_compile_options(${name} PRIVATE -Og)
  endif()
endfunction()

# tessor_test_support(TARGET)
# A library or program that only tests use and no shipped program links:
# fixture writers and matchers the test programs link, helper programs the
# tests start, the dump tools the reference-tool comparisons read. Like the
# test sources it is compiled for checking (-Og; the libraries it drives keep
# the build's optimisation), which takes about a quarter less compile time
# than -O2 for these sources. A program also takes the test programs'
# precompiled header (GoogleTest is linked only for the options the header
# was made with; nothing of it is referenced, so nothing of it is linked in),
# about 1 s less for each: most of such a program's compile time is the
# standard headers. A library keeps the position-independent code of every
# library, which the header was not made for.
function(tessor_test_support name)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    # Options of an interface library would reach every program that links
    # it: a test support library must not join a library group.
    message(FATAL_ERROR "tessor_test_support(${name}): an interface library (a NO_GROUP library is needed)")
  endif()
  _tessor_checking_optimisation(${name})
  if(type STREQUAL "EXECUTABLE" AND TESSOR_TEST_PCH)
    target_link_libraries(${name} PRIVATE GTest::gtest)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessor_test_finish [[${name}]])")
  endif()
endfunction()

function(_tessor_test_pch)
  if(TARGET tessor_test_pch)
    return()
  endif()
  add_executable(tessor_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  _tessor_test_compile(tessor_test_pch)
  target_precompile_headers(tessor_test_pch PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/test_pch.hpp>")
endfunction()

# At the end of the test program's directory, once every option is known:
# the shared precompiled header where the program's options are its maker's,
# or test_paths.h alone.
function(_tessor_test_finish name)
  get_target_property(options ${name} COMPILE_OPTIONS)
  if(TESSOR_TEST_PCH)
    _tessor_test_pch()
    get_target_property(pch_options tessor_test_pch COMPILE_OPTIONS)
  endif()
  if(NOT TESSOR_TEST_PCH OR NOT "${options}" STREQUAL "${pch_options}")
    target_compile_options(${name} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/test_paths.h)
    return()
  endif()
  target_precompile_headers(${name} REUSE_FROM tessor_test_pch)
  get_target_property(sources ${name} SOURCES)
  foreach(src IN LISTS sources)
    get_source_file_property(source_options ${src} COMPILE_OPTIONS)
    # The unity batches' one option is a warning's.
    if(source_options AND NOT source_options STREQUAL "-Wno-subobject-linkage")
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# tessor_test(NAME SOURCES ... [DEPS ...] [TIMEOUT s] [NO_UNITY])
# A GoogleTest executable registered with CTest, compiled in unity batches
# unless NO_UNITY is given (for a program whose sources cannot share a unit
# yet). Tests find their committed fixtures through TESSOR_TEST_DATA_DIR (the
# directory's tests/data).
function(tessor_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  set(paths_src ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp)
  file(CONFIGURE OUTPUT ${paths_src} CONTENT
"extern \"C\" const char tessor_test_data_dir[] = \"${CMAKE_CURRENT_SOURCE_DIR}/tests/data\";
extern \"C\" const char tessor_source_dir[] = \"${CMAKE_SOURCE_DIR}\";
extern \"C\" const char tessor_binary_dir[] = \"${CMAKE_BINARY_DIR}\";
")
  set(sources ${ARG_SOURCES})
  if(NOT ARG_NO_UNITY)
    tessor_unity_sources(sources ${name} TEST ${ARG_SOURCES})
  endif()
  add_executable(${name} ${sources} ${paths_src})
  _tessor_test_compile(${name} ${ARG_DEPS})
  # The generated paths source is a few definitions: loading the header would
  # cost it more than it spares.
  set_source_files_properties(${paths_src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessor_test_finish [[${name}]])")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# tessor_test_part(NAME SOURCES ... [DEPS ...] [TIMEOUT s] [PROGRAMS MACRO=PROGRAM ...]
#                  [INCLUDE_DIRS dir ...] [DEPENDS target ...])
# Sources of the test program NAME that several areas of one directory share:
# each area adds its tests with their dependencies, and the program is made by
# tessor_test at the end of the directory with every part's sources (each
# once, in the order given), the union of the dependencies and the longest
# timeout. PROGRAMS names the tessor_test_program_path definitions it needs,
# INCLUDE_DIRS private include directories of the tests (relative to the
# directory), DEPENDS targets that must be built before the tests run
# (generated fixtures, programs the tests start). One program of many areas'
# tests compiles their shared headers, and the template code they
# instantiate, once per unity batch instead of once per program, so a
# directory has one test program (and one more for tests that must run
# alone, such as those that count every allocation). To add tests to an area,
# list the new sources in its tessor_test_part.
function(tessor_test_part name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;PROGRAMS;INCLUDE_DIRS;DEPENDS" ${ARGN})
  get_property(parts DIRECTORY PROPERTY TESSOR_TEST_PARTS)
  if(NOT parts)
    cmake_language(DEFER CALL _tessor_test_parts)
  endif()
  if(NOT name IN_LIST parts)
    set_property(DIRECTORY APPEND PROPERTY TESSOR_TEST_PARTS ${name})
  endif()
  foreach(src IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    set_property(DIRECTORY APPEND PROPERTY TESSOR_TEST_PART_SOURCES_${name} ${abs})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TESSOR_TEST_PART_DEPS_${name} ${ARG_DEPS})
  set_property(DIRECTORY APPEND PROPERTY TESSOR_TEST_PART_PROGRAMS_${name} ${ARG_PROGRAMS})
  foreach(dir IN LISTS ARG_INCLUDE_DIRS)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
    set_property(DIRECTORY APPEND PROPERTY TESSOR_TEST_PART_INCLUDE_DIRS_${name} ${abs})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TESSOR_TEST_PART_DEPENDS_${name} ${ARG_DEPENDS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  get_property(timeout DIRECTORY PROPERTY TESSOR_TEST_PART_TIMEOUT_${name})
  if(NOT timeout OR ARG_TIMEOUT GREATER timeout)
    set_property(DIRECTORY PROPERTY TESSOR_TEST_PART_TIMEOUT_${name} ${ARG_TIMEOUT})
  endif()
endfunction()

function(_tessor_test_parts)
  get_property(parts DIRECTORY PROPERTY TESSOR_TEST_PARTS)
  foreach(name IN LISTS parts)
    get_property(sources DIRECTORY PROPERTY TESSOR_TEST_PART_SOURCES_${name})
    get_property(deps DIRECTORY PROPERTY TESSOR_TEST_PART_DEPS_${name})
    get_property(programs DIRECTORY PROPERTY TESSOR_TEST_PART_PROGRAMS_${name})
    get_property(timeout DIRECTORY PROPERTY TESSOR_TEST_PART_TIMEOUT_${name})
    get_property(include_dirs DIRECTORY PROPERTY TESSOR_TEST_PART_INCLUDE_DIRS_${name})
    get_property(depends DIRECTORY PROPERTY TESSOR_TEST_PART_DEPENDS_${name})
    list(REMOVE_DUPLICATES sources)
    list(REMOVE_DUPLICATES deps)
    list(REMOVE_DUPLICATES programs)
    tessor_test(${name} SOURCES ${sources} DEPS ${deps} TIMEOUT ${timeout})
    if(include_dirs)
      list(REMOVE_DUPLICATES include_dirs)
      target_include_directories(${name} PRIVATE ${include_dirs})
    endif()
    if(depends)
      list(REMOVE_DUPLICATES depends)
      add_dependencies(${name} ${depends})
    endif()
    foreach(entry IN LISTS programs)
      string(REPLACE "=" ";" pair "${entry}")
      list(GET pair 0 macro)
      list(GET pair 1 program)
      tessor_test_program_path(${name} ${macro} ${program})
    endforeach()
  endforeach()
endfunction()

# tessor_test_program_path(TEST MACRO PROGRAM)
# Defines MACRO in the test program TEST as a std::string expression holding
# the absolute path of the built PROGRAM. The definition names the program by
# its path below the build directory and takes the build directory from the
# generated path source (tessor_binary_dir), so the test sources compile to
# the same text, and share cache entries, in every checkout; an absolute path
# on the command line would make every clone compile them anew. MACRO is an
# expression, not a string literal: it cannot be joined to literals by
# juxtaposition.
function(tessor_test_program_path test macro program)
  set(rel "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${program}>,${CMAKE_BINARY_DIR}>")
  target_compile_definitions(${test} PRIVATE "${macro}=(std::string(tessor_binary_dir) + \"/${rel}\")")
  add_dependencies(${test} ${program})
endfunction()

# The Debian packages the install rules are split into (`make package`): each
# install rule names the package that ships its files as its component. The
# programs with their manual pages (tessor), the basemap they read
# (tessor-data), one runtime package per shared library named after its
# SONAME (tessor_c_library), and the headers, linker names, pkg-config files,
# CMake package and library manual pages (libtessor-dev).
set(TESSOR_PROGRAMS_PACKAGE tessor)
set(TESSOR_DATA_PACKAGE tessor-data)
set(TESSOR_DEV_PACKAGE libtessor-dev)

# The basemap linework of the build tree. A program looks for assets/basemap
# beside itself and in the folders above it, so every program built here
# (build/components/NAME/PROGRAM) finds it with no variable set.
set(TESSOR_BUILD_BASEMAP_DIR ${CMAKE_BINARY_DIR}/assets/basemap)

# tessor_program(NAME SOURCES ... [DEPS ...] [NO_INSTALL])
# A program; it links the source-revision marker. Every program is a
# deliverable unless NO_INSTALL is given (demos and developer tools):
# `cmake --install` puts it in bin/, the Debian package ships it, the build
# tree links it as bin/NAME (so that one folder of the build puts every
# program on PATH; the link is followed, so the program still finds the
# build's assets above its own folder), and its name joins the global
# property TESSOR_DELIVERABLES, the list the install tests check against the
# README's deliverables table.
function(tessor_program name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _tessor_interactive_optimisation(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tessor_base)
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TESSOR_PROGRAMS_PACKAGE})
    set_property(GLOBAL APPEND PROPERTY TESSOR_DELIVERABLES ${name})
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bin
      COMMAND ${CMAKE_COMMAND} -E create_symlink
              ../$<PATH:RELATIVE_PATH,$<TARGET_FILE:${name}>,${CMAKE_BINARY_DIR}> ${CMAKE_BINARY_DIR}/bin/${name}
      VERBATIM)
  endif()
endfunction()

# tessor_c_library(TARGET COMPONENT NAME HEADER FILE EXPORTS MAP ABI N DESCRIPTION TEXT)
# Installs the shared C library TARGET: lib/lib<TARGET>.so.N.x.y with the
# SONAME lib<TARGET>.so.N (N is the value its abi_version export returns,
# raised with every incompatible change), the namelink for linkers, its one
# public C header in include/tessor/, the pkg-config file
# lib/pkgconfig/<TARGET>.pc and the imported target Tessor::NAME of
# find_package(Tessor COMPONENTS NAME). EXPORTS is the linker version script
# that lists its exported names (the install tests compare the installed
# library with it). The build tree keeps using the target as before; only the
# installed form includes include/tessor/. The library itself is shipped by
# the Debian package lib<TARGET>N (underscores become hyphens, as the SONAME
# rule of Debian asks: libnimbra-preprocess-cpu1), everything else by the
# development package.
function(tessor_c_library target)
  cmake_parse_arguments(ARG "" "COMPONENT;HEADER;EXPORTS;ABI;DESCRIPTION" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
    VERSION ${ARG_ABI}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${ARG_ABI}
    EXPORT_NAME ${ARG_COMPONENT})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tessor>)
  string(REPLACE "_" "-" runtime_package "lib${target}${ARG_ABI}")
  install(TARGETS ${target} EXPORT Tessor_${ARG_COMPONENT}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime_package} NAMELINK_COMPONENT ${TESSOR_DEV_PACKAGE})
  install(FILES ${ARG_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessor COMPONENT ${TESSOR_DEV_PACKAGE})
  install(EXPORT Tessor_${ARG_COMPONENT}Targets NAMESPACE Tessor::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessor COMPONENT ${TESSOR_DEV_PACKAGE})
  # The pkg-config file finds its prefix from its own folder, so an installed
  # tree can be moved (and `cmake --install --prefix P` needs no new configure).
  file(RELATIVE_PATH pc_up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(PC_NAME ${target})
  set(PC_DESCRIPTION "${ARG_DESCRIPTION}")
  set(PC_PREFIX "\${pcfiledir}/${pc_up}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/tessor_library.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT ${TESSOR_DEV_PACKAGE})
  set_property(GLOBAL APPEND PROPERTY TESSOR_C_LIBRARIES ${ARG_COMPONENT})
  set_property(GLOBAL APPEND PROPERTY TESSOR_C_LIBRARY_TARGETS ${target}=${ARG_EXPORTS})
  set_property(GLOBAL APPEND PROPERTY TESSOR_C_LIBRARY_PACKAGES ${runtime_package})
endfunction()

# tessor_fuzzer(NAME SOURCES ... [DEPS ...] [SEEDS file ...])
# A fuzz target: SOURCES define LLVMFuzzerTestOneInput. Built with
# cmake/fuzz_driver.cpp as its main, it runs each input file it is given:
# ctest runs it on its SEEDS (committed fixtures) and `make fuzz` runs it
# under AFL++ from them. With TESSOR_FUZZ and clang it is a libFuzzer target.
function(tessor_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SEEDS" ${ARGN})
  if(TESSOR_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    # The driver (it holds main) is compiled once and shared by every target.
    if(NOT TARGET tessor_fuzz_driver)
      add_library(tessor_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
      tessor_test_support(tessor_fuzz_driver)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE tessor_fuzz_driver)
    # Like test sources, the harness is compiled for checking: the libraries
    # it drives keep the build's optimisation.
    _tessor_checking_optimisation(${name})
    # Compiled as a test program is, the harness takes the test programs'
    # precompiled header (about 0.4 s less per harness). GoogleTest is linked
    # only for its compile options, which the header was made with; nothing
    # of it is referenced, so nothing of it is linked in.
    if(TESSOR_TEST_PCH)
      target_link_libraries(${name} PRIVATE GTest::gtest)
      cmake_language(EVAL CODE "cmake_language(DEFER CALL _tessor_test_finish [[${name}]])")
    endif()
    add_test(NAME ${name}.seeds COMMAND ${name} ${ARG_SEEDS})
    set_tests_properties(${name}.seeds PROPERTIES TIMEOUT 300)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # What `make fuzz` needs: the seed files and the program.
  string(REPLACE ";" "\n" seed_lines "${ARG_SEEDS}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.seeds "${seed_lines}\n")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz/${name}.program CONTENT "$<TARGET_FILE:${name}>\n")
endfunction()
