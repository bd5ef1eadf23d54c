cmake_minimum_required(VERSION 3.25...3.31)
# Plays the gdb walk-through that README shows: the fenced block with a line
# "$ gdb ... PATH". Each "(gdb) COMMAND" line after it is given to GDB, run in
# batch mode on PROGRAM from the folder SOURCE_DIR, and every other line of
# the block must be among what gdb prints, in the same order. gdb may print
# more lines than the README shows, never other ones. Before comparing, paths,
# addresses and process ids are made alike, and blanks and tabs are folded.
#
# Lines are taken with string(FIND), never through a CMake list: brackets
# and semicolons in them would change how a list splits.

# Takes the first line off the variable named text into the one named line.
macro(take_line text line)
  string(FIND "${${text}}" "\n" line_end)
  if(line_end EQUAL -1)
    set(${line} "${${text}}")
    set(${text} "")
  else()
    string(SUBSTRING "${${text}}" 0 ${line_end} ${line})
    math(EXPR line_end "${line_end} + 1")
    string(SUBSTRING "${${text}}" ${line_end} -1 ${text})
  endif()
endmacro()

function(normalise line result)
  string(REPLACE "${SOURCE_DIR}/" "" line "${line}")
  string(REGEX REPLACE "0x[0-9a-f]+" "0x..." line "${line}")
  string(REGEX REPLACE "process [0-9]+" "process ..." line "${line}")
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  string(STRIP "${line}" line)
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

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
    normalise("${line}" line)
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
  normalise("${line}" line)
  string(APPEND rest "${line}\n")
endwhile()
set(gdb_printed "${rest}")

# Each line shown must come, whole, after the one before it.
while(NOT shown STREQUAL "")
  take_line(shown want)
  while(TRUE)
    if(rest STREQUAL "")
      message(FATAL_ERROR "the README shows this line, which gdb did not print where the "
                          "README has it:\n  ${want}\nWhat gdb printed, made alike:\n"
                          "${gdb_printed}")
    endif()
    take_line(rest got)
    if(got STREQUAL want)
      break()
    endif()
  endwhile()
endwhile()
message("every line of the README's gdb walk-through is what gdb prints")
