# The target system: how a test runs one of the programs. A Windows build's
# programs run under Wine (tests/harness/wine.sh holds all of its set-up), and
# there the C runtime ends each line with CR LF. Sets target_emulator, the
# command put before a program, and target_line_end, and defines
# runs_program(TEST PROGRAM), which every test that runs a program calls.
set(target_emulator "")
set(target_line_end LF)
set(uses_wine FALSE)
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
  set(uses_wine TRUE)
  set(wine_script ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
  set(target_emulator sh ${wine_script} ${CMAKE_BINARY_DIR} run)
  add_test(NAME wine/start COMMAND sh ${wine_script} ${CMAKE_BINARY_DIR} start)
  add_test(NAME wine/stop COMMAND sh ${wine_script} ${CMAKE_BINARY_DIR} stop)
  set_tests_properties(wine/start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine/stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
if(WIN32)
  set(target_line_end CRLF)
endif()

# Under Wine a test needs the Wine server; in a check it needs the program
# built first.
function(runs_program test program)
  if(uses_wine)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
  if(DEFINED PROGRAMS_DIR)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${program}_built)
  endif()
endfunction()
