# Run by ctest before the tests (see ferrow_add_suite_tests in
# tests/CMakeLists.txt): lists the tests of one GoogleTest program and
# writes one ctest test per suite into OUT.
#
#   -D EXE=<program> -D OUT=<file> -D ENVIRONMENT=<a=b;c=d> -D TIMEOUT=<s>
execute_process(
  COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT ${TIMEOUT})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${status}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # "Suite.  # TypeParam = …" starts a suite; "  Test  # GetParam() = …" is
  # one of its tests.
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(line MATCHES "^  [^ ]" AND DEFINED suite)
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
  # A suite of more tests costs more: ctest starts the costly ones first.
  # Suites of the engine driver run whole card offloads.
  set(cost ${count_${suite}})
  if(EXE MATCHES "test_driver$")
    math(EXPR cost "${cost} * 20")
  endif()
  math(EXPR timeout "600 + ${count_${suite}} * 120")
  string(APPEND content
    "add_test([=[${suite}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
    "set_tests_properties([=[${suite}]=] PROPERTIES COST ${cost} TIMEOUT ${timeout} SKIP_RETURN_CODE 77"
    " ENVIRONMENT [=[${ENVIRONMENT}]=])\n")
endforeach()
file(WRITE "${OUT}" "${content}")
