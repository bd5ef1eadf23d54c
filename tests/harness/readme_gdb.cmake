cmake_minimum_required(VERSION 3.25...3.31)
# Plays the gdb walk-through that README shows: the fenced block with a line
# "$ gdb ... PATH". Each "(gdb) COMMAND" line after it is given to GDB, run in
# batch mode on PROGRAM from the folder SOURCE_DIR, and every other line of
# the block must be among what gdb prints, in the same order. gdb may print
# more lines than the README shows, never other ones. Before comparing, paths,
# addresses and process ids are made alike, and blanks and tabs are folded.
#
include(${CMAKE_CURRENT_LIST_DIR}/markdown.cmake)
file(READ "${README}" text)
while(TRUE)
  next_fenced_block(text block)
  if(NOT DEFINED block)
    message(FATAL_ERROR "${README} shows no gdb walk-through (a line \"$ gdb ... PATH\")")
  endif()
  if(block MATCHES "(^|\n)\\$ gdb ")
    break()
  endif()
endwhile()
string(FIND "${block}" "$ gdb " start)
string(SUBSTRING "${block}" ${start} -1 block)

take_line(block gdb_line)
string(REGEX REPLACE "^.* " "" shown_program "${gdb_line}")
get_filename_component(shown_program "${shown_program}" ABSOLUTE BASE_DIR "${SOURCE_DIR}")
if(NOT shown_program STREQUAL PROGRAM)
  message(FATAL_ERROR "the README runs gdb on ${shown_program}, but the program to step "
                      "through is ${PROGRAM}")
endif()

set(commands "")
set(shown "")
while(NOT block STREQUAL "")
  take_line(block line)
  if(line MATCHES "^\\(gdb\\) (.*)$")
    list(APPEND commands -ex "${CMAKE_MATCH_1}")
  else()
    normalise("${line}" "${SOURCE_DIR}" line)
    string(APPEND shown "${line}\n")
  endif()
endwhile()

execute_process(COMMAND "${GDB}" -nx -batch -iex "set debuginfod enabled off" ${commands}
                        "${PROGRAM}"
                WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE printed ERROR_VARIABLE printed
                RESULT_VARIABLE status
                TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gdb exited with status ${status}:\n${printed}")
endif()
set(rest "")
while(NOT printed STREQUAL "")
  take_line(printed line)
  normalise("${line}" "${SOURCE_DIR}" line)
  string(APPEND rest "${line}\n")
endwhile()
lines_in_order("${shown}" "${rest}" missing)
if(DEFINED missing)
  message(FATAL_ERROR "the README shows this line, which gdb did not print where the "
                      "README has it:\n  ${missing}\nWhat gdb printed, made alike:\n${rest}")
endif()
message("every line of the README's gdb walk-through is what gdb prints")
