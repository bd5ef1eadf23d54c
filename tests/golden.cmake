# Runs PROGRAM on the golden case CASE and fails unless it exits with status
# 0, writes nothing to standard error and writes to standard output exactly
# the bytes of CASE.out. What it wrote is kept in ACTUAL.
set(input "${EMPTY_INPUT}")
if(EXISTS "${CASE}.in")
  set(input "${CASE}.in")
endif()
set(arguments "")
if(EXISTS "${CASE}.args")
  file(STRINGS "${CASE}.args" arguments)
endif()

get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
execute_process(COMMAND "${PROGRAM}" ${arguments}
                INPUT_FILE "${input}"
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

execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${CASE}.out" "${ACTUAL}"
                RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
if(NOT differs EQUAL 0)
  # The markers make a missing or extra line end at the end visible.
  file(READ "${CASE}.out" expected)
  file(READ "${ACTUAL}" actual)
  file(SIZE "${CASE}.out" expected_size)
  file(SIZE "${ACTUAL}" actual_size)
  message("standard output differs from ${CASE}.out\n"
          "expected, ${expected_size} bytes, between the markers:\n>>>${expected}<<<\n"
          "actual, ${actual_size} bytes, between the markers:\n>>>${actual}<<<")
  set(failed TRUE)
endif()

if(failed)
  message(FATAL_ERROR "case failed: ${CASE}")
endif()
