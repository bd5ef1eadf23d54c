cmake_minimum_required(VERSION 3.25...3.31)
# Runs PROGRAM (through EMULATOR, a command, if set) on the standard input in
# INPUT, a file, with the arguments that follow "--", and fails unless it exits
# with status 0, writes nothing to standard error and writes to standard
# output exactly the bytes of EXPECTED, with line ends as LINE_END says. What
# it wrote is kept in ACTUAL.
#
# With UPDATE_GOLDEN=1 in the environment, a case marked UPDATABLE that
# differs only in its standard output has EXPECTED rewritten instead, for
# review with git diff. Nothing else ever writes into the source tree.

# The program's arguments are those given to this script after "--".
set(arguments "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND arguments "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()

get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" ${arguments}
                INPUT_FILE "${INPUT}"
                OUTPUT_FILE "${ACTUAL}"
                ERROR_VARIABLE errors
                RESULT_VARIABLE status
                TIMEOUT 20)

set(failed FALSE)
if(NOT status STREQUAL "0")
  message("exit status: ${status} (expected 0)")
  set(failed TRUE)
endif()
if(NOT errors STREQUAL "")
  message("standard error, expected empty:\n${errors}")
  set(failed TRUE)
endif()

# The program ends each line with LINE_END: LF, or CRLF for a Windows program,
# whose C runtime writes each line end as CR LF. What it is compared with is
# EXPECTED with its line ends written so, byte for byte either way; EXPECTED
# itself always has plain line ends.
if(LINE_END STREQUAL "CRLF")
  set(line_end "\r\n")
  set(compared "${ACTUAL}.expected")
  set(compared_label "expected, with CR LF line ends")
else()
  set(line_end "\n")
  set(compared "${EXPECTED}")
  set(compared_label "expected")
endif()

function(same_output result)
  if(NOT compared STREQUAL EXPECTED)
    file(READ "${EXPECTED}" text)
    string(REPLACE "\n" "${line_end}" text "${text}")
    file(WRITE "${compared}" "${text}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${compared}" "${ACTUAL}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(differs EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

same_output(same)
if(NOT same AND NOT failed AND UPDATABLE AND "$ENV{UPDATE_GOLDEN}" STREQUAL "1")
  if(line_end STREQUAL "\n")
    file(COPY_FILE "${ACTUAL}" "${EXPECTED}")
  else()
    # file(READ) takes each CR LF as a plain line end.
    file(READ "${ACTUAL}" text)
    file(WRITE "${EXPECTED}" "${text}")
  endif()
  same_output(same)
  if(same)
    message("rewrote ${EXPECTED} from what the program wrote")
  endif()
endif()

if(NOT same)
  message("standard output differs from ${EXPECTED}:")
  execute_process(COMMAND diff -u --label "${compared_label}" --label "actual" "${compared}"
                          "${ACTUAL}")
  # A line end is easy to miss in a diff; say so when it is all that differs.
  # The bytes are compared as hex digits, since file(READ) would drop a CR.
  file(READ "${compared}" expected HEX)
  file(READ "${EXPECTED}" plain_expected HEX)
  file(READ "${ACTUAL}" actual HEX)
  string(HEX "${line_end}" line_end)
  if("${expected}${line_end}" STREQUAL "${actual}")
    message("the only difference: the program ends with a line end that is not expected")
  elseif("${actual}${line_end}" STREQUAL "${expected}")
    message("the only difference: a line end expected at the very end is missing")
  elseif(NOT expected STREQUAL plain_expected AND plain_expected STREQUAL actual)
    message("the only difference: the program ends its lines with LF, not CR LF")
  endif()
  set(failed TRUE)
endif()

if(failed)
  message(FATAL_ERROR "case failed: ${EXPECTED}")
endif()
