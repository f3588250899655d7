# Registers a test program's suites with ctest, one test per suite (run as --gtest_filter=SUITE.*),
# so that a suite's cases share one process and the start-up it pays: run after each build of the
# program, like gtest_discover_tests, whose variable ${TARGET}_TESTS it sets the same way.
#   cmake -D TARGET=... -D PROGRAM=... -D EMULATOR=... -D PREFIX=... -D WORKING_DIRECTORY=...
#         -D TIMEOUT=... -D OUTPUT=... -P SuiteTests.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} could not list its tests (${result}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(names "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end the name with "." (typed suites add a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    set(name "${PREFIX}${suite}")
    string(APPEND script "add_test([==[${name}]==] ${EMULATOR} [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
           " TIMEOUT ${TIMEOUT})\n")
    list(APPEND names "${name}")
  endif()
endforeach()
string(APPEND script "set(${TARGET}_TESTS [==[${names}]==])\n")
file(WRITE ${OUTPUT} "${script}")
