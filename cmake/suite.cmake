# Helpers that keep each folder's CMakeLists short: sources and tests are found by name.
#
#   suite_library(NAME DIRS dir... [DEPS lib...] [EXCLUDE regex] [ALONE regex])
#     every *.cpp in DIRS that is not *_test.cpp, *_bench.cpp, *_main.cpp or *_fuzz.cpp, compiled
#     SUITE_LIBRARY_BATCH to a translation unit (see suite_unity_batches); those matching ALONE each on their
#     own: a file whose file-local names (an unnamed namespace's) are another's too, that includes a system
#     header whose names meet the suite's, or that test binaries link as an archive member of its own.
#   suite_tests(NAME DIRS dir... DEPS lib... [MATCH regex] [EXCLUDE regex] [FIXTURE name])
#     one gtest executable from every *_test.cpp in DIRS (only those matching MATCH, none matching EXCLUDE);
#     tests are registered with ctest a test suite at a time (suite_test_groups), each needing the ctest
#     fixture FIXTURE when one is named. The files are compiled SUITE_UNITY_BATCH to a translation unit, so
#     a test file keeps its helpers in a namespace of its own (see suite_unity_batches).
#   suite_bench(NAME DIRS dir... DEPS lib...)
#     one Google Benchmark executable from every *_bench.cpp; ctest runs it once as a smoke run.
#   suite_run_profile(TARGET [DRIVE_D SET] [SEED SET[@DIR]] CWD DOSPATH ARGV0 DOSPATH)
#     the options `./suite run PROGRAM` starts the program TARGET builds with, in <build>/bin/PROGRAM.pcfg:
#     D: the data set SET of <build>/data read-only; C: $SUITE_DATA/run/PROGRAM/C with 64M free, seeded from
#     a data set when SEED is given; TARGET then depends on the data (the suite_data target).
#   suite_fuzz(NAME SOURCES file... DEPS lib...)
#     a fuzz target: its file defines LLVMFuzzerTestOneInput and suite_fuzz_seeds (testing/fuzz_target.h).
#     NAME_replay links the replay main and ctest NAME.replay runs every seed and a fixed-seed mutation run;
#     in the fuzz preset NAME_fuzz links libFuzzer (./suite fuzz NAME runs it from the seeds).

function(suite_sources out)
  cmake_parse_arguments(A "" "" "DIRS;PATTERN;EXCLUDE" ${ARGN})
  set(result)
  foreach(d ${A_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/${A_PATTERN})
    list(APPEND result ${found})
  endforeach()
  if(A_EXCLUDE)
    list(FILTER result EXCLUDE REGEX "${A_EXCLUDE}")
  endif()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(suite_library name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS;EXCLUDE;ALONE" ${ARGN})
  set(ex "(_test|_bench|_main|_fuzz)\\.cpp$")
  if(A_EXCLUDE)
    set(ex "${ex}|${A_EXCLUDE}")
  endif()
  suite_sources(srcs DIRS ${A_DIRS} PATTERN "*.cpp" EXCLUDE "${ex}")
  if(NOT srcs)
    # A library that has no sources yet is an interface target, so dependents still configure.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    return()
  endif()
  set(alone)
  if(A_ALONE)
    set(alone ${srcs})
    list(FILTER alone INCLUDE REGEX "${A_ALONE}")
    list(FILTER srcs EXCLUDE REGEX "${A_ALONE}")
  endif()
  suite_unity_batches(units ${name} ${SUITE_LIBRARY_BATCH} ${srcs})
  add_library(${name} STATIC ${units} ${alone})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
endfunction()

# Test files are many and each one parses GoogleTest and the platform's headers again: compiled a few to a
# translation unit they take a fraction of the time. The batch files include the sources by their path in
# the checkout (found through the include path at the checkout's root), so they read the same in every
# clone and the compiler cache serves one clone's objects to another. SUITE_UNITY_BATCH of 1 compiles every
# file on its own. Files of one batch share a translation unit: helpers in an unnamed namespace of one file
# are seen by the next, so each test file puts its helpers in a namespace named after the file.
# Test files are compiled without optimisation: their own code is checks and set-up, and the code they test
# keeps the build type's flags. This halves the test build; support code that does heavy work of its own is
# a library (suite_scene_reference). Empty: the build type's flags.
set(SUITE_TEST_OPTIMIZE "-O0" CACHE STRING "Optimisation flag for the test files' own code (empty: the build type's)")
set(SUITE_UNITY_BATCH 8 CACHE STRING "Test sources compiled to one translation unit (1: each on its own)")
set(SUITE_LIBRARY_BATCH 8 CACHE STRING "Library sources compiled to one translation unit (1: each on its own)")

function(suite_unity_batches out name batch)
  if(batch LESS_EQUAL 1)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(units)
  set(text)
  set(count 0)
  set(index 0)
  list(LENGTH ARGN total)
  set(seen 0)
  foreach(src IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR seen "${seen} + 1")
    if(count EQUAL batch OR seen EQUAL total)
      set(unit ${CMAKE_CURRENT_BINARY_DIR}/${name}_units/${name}_${index}.cpp)
      file(CONFIGURE OUTPUT ${unit} CONTENT "// Generated: ${name}'s sources, batch ${index}.\n${text}")
      list(APPEND units ${unit})
      set(text)
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${units} PARENT_SCOPE)
endfunction()

# A test executable from SOURCES (test files: batched and compiled with SUITE_TEST_OPTIMIZE), linking DEPS,
# GoogleTest and GoogleMock; suite_test_groups registers its tests. OPTIMIZED keeps the build's flags for
# test files that do heavy work of their own.
#   suite_test_executable(NAME [OPTIMIZED] SOURCES file... DEPS lib...)
function(suite_test_executable name)
  cmake_parse_arguments(A "OPTIMIZED" "" "SOURCES;DEPS" ${ARGN})
  set(srcs)
  foreach(src IN LISTS A_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${src})
  endforeach()
  suite_unity_batches(units ${name} ${SUITE_UNITY_BATCH} ${srcs})
  if(SUITE_TEST_OPTIMIZE AND NOT A_OPTIMIZED)
    set_source_files_properties(${units} PROPERTIES COMPILE_OPTIONS "${SUITE_TEST_OPTIMIZE}")
  endif()
  add_executable(${name} ${units})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock)
endfunction()

function(suite_tests name)
  cmake_parse_arguments(A "" "FIXTURE" "DIRS;DEPS;LABELS;MATCH;EXCLUDE" ${ARGN})
  suite_sources(srcs DIRS ${A_DIRS} PATTERN "*_test.cpp" EXCLUDE "${A_EXCLUDE}")
  if(A_MATCH)
    list(FILTER srcs INCLUDE REGEX "${A_MATCH}")
  endif()
  if(NOT srcs)
    return()
  endif()
  suite_test_executable(${name} SOURCES ${srcs} DEPS ${A_DEPS})
  suite_test_groups(${name} LABELS ${A_LABELS} FIXTURES_REQUIRED ${A_FIXTURE})
endfunction()

# Registers the test binary TARGET with ctest a test suite at a time: ctest test TARGET.SUITE runs all of
# SUITE's tests in one process, with the test folder's environment (no PC_OPTIONS or PC_CONFIG from the
# caller, XDG_DATA_HOME under the build folder) and the given properties (LABELS: TARGET unless given).
# One process a suite rather than a test: a sanitized test process costs a fifth of a second to start and
# end, more than most tests take. The suites are listed when TARGET is linked.
#   suite_test_groups(TARGET [LABELS l...] [FIXTURES_REQUIRED f...] [TIMEOUT seconds])
function(suite_test_groups target)
  cmake_parse_arguments(A "" "TIMEOUT" "LABELS;FIXTURES_REQUIRED" ${ARGN})
  if(NOT A_LABELS)
    set(A_LABELS ${target})
  endif()
  target_link_libraries(${target} PRIVATE suite_gtest_main)
  set(properties "LABELS [==[${A_LABELS}]==]")
  string(APPEND properties
         " ENVIRONMENT [==[PC_OPTIONS=;PC_CONFIG=;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data]==]")
  if(A_FIXTURES_REQUIRED)
    string(APPEND properties " FIXTURES_REQUIRED [==[${A_FIXTURES_REQUIRED}]==]")
  endif()
  if(A_TIMEOUT)
    string(APPEND properties " TIMEOUT ${A_TIMEOUT}")
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_groups)
  file(WRITE ${base}_properties.txt "${properties}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D PREFIX=${target}.
            -D WORKDIR=${CMAKE_CURRENT_BINARY_DIR} -D PROPERTIES_FILE=${base}_properties.txt -D OUT=${base}.cmake
            -P ${PROJECT_SOURCE_DIR}/cmake/suite_test_groups.cmake
    BYPRODUCTS ${base}.cmake VERBATIM)
  file(WRITE ${base}_include.cmake
       "if(EXISTS [==[${base}.cmake]==])\n  include([==[${base}.cmake]==])\nelse()\n"
       "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

function(suite_bench name)
  cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
  if(NOT SUITE_BENCH)
    return()
  endif()
  suite_sources(srcs DIRS ${A_DIRS} PATTERN "*_bench.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name}.smoke PROPERTIES LABELS "bench")
endfunction()

# A program of the suite: NAME (or OUTPUT, the executable's name where CMake keeps NAME for itself) is what
# `./suite run` takes, and SUMMARY the one line `./suite --help` shows for it. `./suite` reads these calls
# from the CMakeLists files themselves: keep OUTPUT and SUMMARY literal.
#   suite_program(NAME [OUTPUT EXE] SUMMARY "what it does" SOURCES file... DEPS lib...)
function(suite_program name)
  cmake_parse_arguments(A "" "OUTPUT;SUMMARY" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  set(exe ${name})
  if(A_OUTPUT)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT})
    set(exe ${A_OUTPUT})
  endif()
  set_property(GLOBAL APPEND PROPERTY SUITE_PROGRAMS ${exe})
endfunction()

function(suite_run_profile target)
  # PARSE_ARGV keeps the backslashes of DOS paths as they are written.
  cmake_parse_arguments(PARSE_ARGV 1 A "" "DRIVE_D;SEED;CWD;ARGV0" "")
  if(A_UNPARSED_ARGUMENTS OR NOT A_CWD OR NOT A_ARGV0)
    message(FATAL_ERROR "suite_run_profile(${target}): CWD and ARGV0 are needed, got '${A_UNPARSED_ARGUMENTS}'")
  endif()
  get_target_property(program ${target} OUTPUT_NAME)
  if(NOT program)
    set(program ${target})
  endif()
  set(data ${PROJECT_BINARY_DIR}/data)
  set(text "# ${program}'s run profile, written by the build: ./suite run ${program} reads it unless PC_CONFIG is set.\n")
  if(A_DRIVE_D)
    string(APPEND text "drive.D = ${data}/${A_DRIVE_D},ro\n")
  endif()
  set(c "$SUITE_DATA/run/${program}/C,free=64M")
  if(A_SEED)
    string(APPEND c ",seed=${data}/${A_SEED}")
  endif()
  string(APPEND text "drive.C = ${c}\ncwd = ${A_CWD}\nargv0 = ${A_ARGV0}\n")
  # Written only when it changes, so a configure run does not make it look new.
  set(file ${PROJECT_BINARY_DIR}/bin/${program}.pcfg)
  set(old "")
  if(EXISTS ${file})
    file(READ ${file} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
  set_property(GLOBAL APPEND PROPERTY SUITE_PROFILED_TARGETS ${target})
  get_property(deferred GLOBAL PROPERTY SUITE_PROFILE_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY SUITE_PROFILE_DEFERRED ON)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL suite_profiles_need_data)
  endif()
endfunction()

# At the end of the configure run, when every folder has had its say: the data target, if the tree has one.
function(suite_profiles_need_data)
  get_property(targets GLOBAL PROPERTY SUITE_PROFILED_TARGETS)
  if(TARGET suite_data)
    foreach(t ${targets})
      add_dependencies(${t} suite_data)
    endforeach()
  else()
    message(STATUS "No data generator in this tree: the run profiles of ${targets} name data nothing builds")
  endif()
endfunction()

function(suite_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET suite_fuzz_replay_main)
    add_library(suite_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/testing/replay_main.cpp)
    target_include_directories(suite_fuzz_replay_main PRIVATE ${PROJECT_SOURCE_DIR})
  endif()
  add_executable(${name}_replay ${A_SOURCES} $<TARGET_OBJECTS:suite_fuzz_replay_main>)
  target_link_libraries(${name}_replay PRIVATE ${A_DEPS})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  add_test(NAME ${name}.replay COMMAND ${name}_replay)
  set_tests_properties(${name}.replay PROPERTIES LABELS fuzz TIMEOUT 300
                       ENVIRONMENT "PC_OPTIONS=;PC_CONFIG=;XDG_DATA_HOME=${PROJECT_BINARY_DIR}/test-data")
  if(SUITE_FUZZ)
    add_executable(${name}_fuzz ${A_SOURCES})
    target_link_libraries(${name}_fuzz PRIVATE ${A_DEPS})
    target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    add_dependencies(suite_fuzz_all ${name}_fuzz ${name}_replay)
  endif()
endfunction()
