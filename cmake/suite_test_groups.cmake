# Run after a test binary is linked: lists its tests and writes the ctest script that registers one ctest
# test for each of its test suites (all of a suite's tests in one process).
#   cmake -D EXE=... -D PREFIX=... -D WORKDIR=... -D PROPERTIES_FILE=... -D OUT=... -P suite_test_groups.cmake
# PROPERTIES_FILE holds the set_tests_properties arguments every group gets, written at configure time.
foreach(var EXE PREFIX WORKDIR PROPERTIES_FILE OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "suite_test_groups.cmake: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${EXE}" --gtest_list_tests WORKING_DIRECTORY "${WORKDIR}" TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# A suite's line is its name and a dot at the start of the line (a typed suite adds "  # TypeParam = ...");
# its tests follow indented. Only the suite lines matter here.
string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_/]+\\.( [^\n]*)?(\n|$)" lines "${listing}")
# Every line that does not start indented must be a suite's, or its tests would go unregistered.
string(REGEX MATCHALL "(^|\n)[^ \n][^\n]*" unindented "${listing}")
list(LENGTH lines suites)
list(LENGTH unindented heads)
if(NOT suites EQUAL heads)
  message(FATAL_ERROR "${EXE} --gtest_list_tests: ${heads} unindented lines but ${suites} suite names:\n${listing}")
endif()
file(READ "${PROPERTIES_FILE}" properties)
set(script "# Generated from ${EXE} --gtest_list_tests: one test a test suite.\n")
set(count 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n?([A-Za-z0-9_/]+)\\..*$" "\\1" suite "${line}")
  string(STRIP "${suite}" suite)
  set(name "${PREFIX}${suite}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] SKIP_RETURN_CODE 77"
    " ${properties})\n")
  math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no tests:\n${listing}")
endif()
file(WRITE "${OUT}.new" "${script}")
file(RENAME "${OUT}.new" "${OUT}")
