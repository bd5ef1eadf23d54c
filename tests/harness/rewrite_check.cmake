cmake_minimum_required(VERSION 3.25...3.31)
# Checks that UPDATE_GOLDEN=1 makes the harness GOLDEN rewrite a wrong expected
# file: in WORK it writes a wrong one, runs PROGRAM on INPUT against it (with
# EMULATOR and LINE_END passed on), and fails unless the harness passes, says
# that it rewrote the file, and the file then holds the bytes of REFERENCE,
# the program's known output.
set(expected "${WORK}/to_rewrite.out")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${expected}" "not what the program writes\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env UPDATE_GOLDEN=1
                        "${CMAKE_COMMAND}" "-DPROGRAM=${PROGRAM}" "-DEMULATOR=${EMULATOR}"
                        "-DLINE_END=${LINE_END}" "-DINPUT=${INPUT}"
                        "-DEXPECTED=${expected}" -DUPDATABLE=TRUE "-DACTUAL=${WORK}/to_rewrite.actual"
                        -P "${GOLDEN}"
                OUTPUT_VARIABLE said ERROR_VARIABLE said RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT said MATCHES "rewrote .*to_rewrite.out")
  message(FATAL_ERROR "the harness did not rewrite ${expected} (status ${status}):\n${said}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${REFERENCE}" "${expected}"
                RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${expected} was rewritten, but does not hold what ${REFERENCE} holds")
endif()
message("rewrote ${expected} with the program's output")
