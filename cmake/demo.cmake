cmake_minimum_required(VERSION 3.25...3.31)
# Runs the program NAME, built as PROGRAM, once on the standard input in
# INPUT. When SHOW_INPUT is set, what is read is shown before what the program
# writes, so the run can be followed without opening the file. A program that
# cannot be run or exits non-zero stops the demo.
if(SHOW_INPUT)
  file(READ "${INPUT}" typed)
  string(REGEX REPLACE "\n$" "" typed "${typed}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo
                  "== ${NAME}, typing what ${SHOW_INPUT} holds ==\n${typed}\n-- ${NAME} shows:")
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "== ${NAME} ==")
endif()

execute_process(COMMAND "${PROGRAM}" INPUT_FILE "${INPUT}" OUTPUT_VARIABLE output
                RESULT_VARIABLE status)

# One program ends no line; strip the last line end so every block ends alike.
string(REGEX REPLACE "\n$" "" output "${output}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${output}\n")

if(NOT status STREQUAL "0")
  if(status MATCHES "^[0-9]+$")
    message(FATAL_ERROR "demo stopped: ${NAME} exited with status ${status}")
  endif()
  message(FATAL_ERROR "demo stopped: ${NAME} could not be run to its end: ${status}")
endif()
