cmake_minimum_required(VERSION 3.25)
# Runs PROGRAM with the arguments listed in ARGS (a file, one per line; none
# if empty) on the standard input in INPUT, and fails unless it exits with
# status 0, writes nothing to standard error and writes to standard output
# exactly the bytes of EXPECTED. What it wrote is kept in ACTUAL.
#
# With UPDATE_GOLDEN=1 in the environment, a case marked UPDATABLE that
# differs only in its standard output has EXPECTED rewritten instead, for
# review with git diff. Nothing else ever writes into the source tree.
set(arguments "")
if(ARGS)
  file(STRINGS "${ARGS}" arguments)
endif()

get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
execute_process(COMMAND "${PROGRAM}" ${arguments}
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
