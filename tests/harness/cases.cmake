# Every case of tests/PROGRAM/, a test each, named PROGRAM/CASE: the runner
# lists them (and stops the configure step, naming the file, where a file
# under tests/ would pass unseen), and runs each against the listing's
# program. A Windows build runs its programs under Wine, where each line
# ends with CR LF, and plays no session: they need this machine's terminal.
file(GLOB_RECURSE case_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
execute_process(COMMAND ${python} -m runner.case --list
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE listed ERROR_VARIABLE problems RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${problems}")
endif()

set(runs_with "")
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "a cross build for ${CMAKE_SYSTEM_NAME} has no way here to run its "
                        "programs; only Windows builds are run, under Wine")
  endif()
  find_program(WINE wine)
  if(NOT WINE)
    message(FATAL_ERROR "wine not found: the Windows programs cannot be tested "
                        "(install the Debian packages wine and wine64)")
  endif()
  set(wine_script ${CMAKE_SOURCE_DIR}/runner/wine.sh)
  foreach(word sh ${wine_script} ${CMAKE_BINARY_DIR} run)
    list(APPEND runs_with --emulator ${word})
  endforeach()
  add_test(NAME wine/start COMMAND sh ${wine_script} ${CMAKE_BINARY_DIR} start)
  add_test(NAME wine/stop COMMAND sh ${wine_script} ${CMAKE_BINARY_DIR} stop)
  set_tests_properties(wine/start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine/stop PROPERTIES FIXTURES_CLEANUP wine)
  message(STATUS "cross build: the sessions are not played, and the documentation is not checked")
else()
  find_program(EXPECT expect)
  if(NOT EXPECT)
    message(STATUS "expect not found: the session tests will be skipped "
                   "(install the Debian package expect to run them)")
  endif()
endif()
# AddressSanitizer holds a run's memory itself: its shadow memory needs a
# large address space.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "-fsanitize=[^ ]*address")
  list(APPEND runs_with --asan)
endif()

string(REPLACE "\n" ";" listed "${listed}")
foreach(line IN LISTS listed)
  if(line STREQUAL "")
    continue()
  endif()
  string(REPLACE " " ";" line "${line}")
  list(GET line 0 program)
  list(GET line 1 case)
  set(name ${program}/${case})
  if(case MATCHES "\\.session/")
    if(CMAKE_CROSSCOMPILING)
      continue()
    elseif(NOT EXPECT)
      add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
                                    "skipped: expect is not installed (Debian package expect)")
      set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: expect is not")
      continue()
    endif()
    set(label session)
  else()
    set(label golden)
  endif()
  add_test(NAME ${name}
           COMMAND ${python} -m runner.case ${runs_with} ${program} ${case}
                   $<TARGET_FILE:${program}>
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${backstop})
  if(label STREQUAL "session")
    # expect found here may not be on the search path when the test runs:
    # runner.case then says so (sessions.SKIPPED), and the test is skipped.
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: expect is not")
  endif()
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
endforeach()
# The stray case reads output.out, which an update of the plain one rewrites.
foreach(program IN LISTS programs)
  if(TEST ${program}/stray_input_and_arguments)
    set_tests_properties(${program}/stray_input_and_arguments PROPERTIES DEPENDS ${program}/output)
  endif()
endforeach()
