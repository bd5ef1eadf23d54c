cmake_minimum_required(VERSION 3.25...3.31)
# Runs PROGRAM on the standard input in INPUT (a file) with the arguments in ARGS (a
# file: each line is one argument, exactly as it stands; none if unset), and
# fails unless it exits with status 0, writes nothing to standard error and
# writes to standard output exactly the bytes of EXPECTED. What it wrote is
# kept in ACTUAL.
#
# With UPDATE_GOLDEN=1 in the environment, a case marked UPDATABLE that
# differs only in its standard output has EXPECTED rewritten instead, for
# review with git diff. Nothing else ever writes into the source tree.

# A CMake list cannot carry every argument as it stands (an empty one is
# dropped, a ";" splits one, brackets and backslashes change how it splits),
# so the call is written out with each argument as a bracket argument, which
# CMake takes literally, and then run.
set(call "execute_process(COMMAND \"\${PROGRAM}\"")
if(ARGS)
  file(READ "${ARGS}" lines)
  # The closing "]=...=]" must appear in no argument, nor at its end.
  string(REPLACE "\n" "]\n" probe "${lines}]")
  set(level "")
  while(TRUE)
    string(FIND "${probe}" "]${level}]" clash)
    if(clash EQUAL -1)
      break()
    endif()
    string(APPEND level "=")
  endwhile()
  while(NOT lines STREQUAL "")
    string(FIND "${lines}" "\n" line_end)
    if(line_end EQUAL -1)
      set(line "${lines}")
      set(lines "")
    else()
      string(SUBSTRING "${lines}" 0 ${line_end} line)
      math(EXPR line_end "${line_end} + 1")
      string(SUBSTRING "${lines}" ${line_end} -1 lines)
      # A CR LF line end is a line end too.
      string(REGEX REPLACE "\r$" "" line "${line}")
    endif()
    string(APPEND call " [${level}[${line}]${level}]")
  endwhile()
endif()
string(APPEND call "
                INPUT_FILE \"\${INPUT}\"
                OUTPUT_FILE \"\${ACTUAL}\"
                ERROR_VARIABLE errors
                RESULT_VARIABLE status
                TIMEOUT 20)\n")

get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
file(WRITE "${ACTUAL}.run.cmake" "${call}")
include("${ACTUAL}.run.cmake")

set(failed FALSE)
if(NOT status STREQUAL "0")
  message("exit status: ${status} (expected 0)")
  set(failed TRUE)
endif()
if(NOT errors STREQUAL "")
  message("standard error, expected empty:\n${errors}")
  set(failed TRUE)
endif()

function(same_output result)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${EXPECTED}" "${ACTUAL}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(differs EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

same_output(same)
if(NOT same AND NOT failed AND UPDATABLE AND "$ENV{UPDATE_GOLDEN}" STREQUAL "1")
  file(COPY_FILE "${ACTUAL}" "${EXPECTED}")
  same_output(same)
  if(same)
    message("rewrote ${EXPECTED} from what the program wrote")
  endif()
endif()

if(NOT same)
  message("standard output differs from ${EXPECTED}:")
  execute_process(COMMAND diff -u --label "expected" --label "actual" "${EXPECTED}" "${ACTUAL}")
  # A lone line end is easy to miss in a diff; say so when it is all that differs.
  file(READ "${EXPECTED}" expected)
  file(READ "${ACTUAL}" actual)
  if("${expected}\n" STREQUAL "${actual}")
    message("the only difference: the program ends with a line end that is not expected")
  elseif("${actual}\n" STREQUAL "${expected}")
    message("the only difference: a line end expected at the very end is missing")
  endif()
  set(failed TRUE)
endif()

if(failed)
  message(FATAL_ERROR "case failed: ${EXPECTED}")
endif()
