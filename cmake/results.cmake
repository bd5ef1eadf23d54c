# Runs a check and reads its results, as ctest writes them to a JUnit file,
# and says what they hold of one program, for check.cmake and class.cmake.
# Output is never split into a CMake list: the brackets and semicolons in it
# would change how a list splits.

# Configures build_dir with the configure preset preset and the -D options
# that follow, into configure.log there. Shows the configure step's own
# notices, and all it said when it fails. Sets configured in the caller.
function(configure_check build_dir preset)
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR} DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${build_dir} ${ARGN}
                  WORKING_DIRECTORY ${root}
                  OUTPUT_FILE ${build_dir}/configure.log
                  ERROR_FILE ${build_dir}/configure.log
                  RESULT_VARIABLE status)
  file(STRINGS ${build_dir}/configure.log notices REGEX "^-- (check|Wine): ")
  foreach(notice IN LISTS notices)
    message("${notice}")
  endforeach()
  if(status EQUAL 0)
    set(configured TRUE PARENT_SCOPE)
  else()
    file(READ ${build_dir}/configure.log said)
    message("${said}")
    set(configured FALSE PARENT_SCOPE)
  endif()
endfunction()

# Runs every test of build_dir, its output in ctest.log there and its results
# in the JUnit file results. ctest 3.25 runs one test at a time when -j is
# given no number; twice as many tests as cores run at once, since a session
# spends most of its time waiting, and at the limit of a run's memory they
# still fit in 24 GiB on 16 cores. what names what is checked, shown first.
# Sets tested in the caller to ctest's exit status, which is no number when
# ctest was killed.
function(run_tests build_dir results what)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR jobs "${cores} * 2")
  file(REMOVE ${results})
  message("Checking ${what} on ${cores} cores ...")
  execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build_dir} -j ${jobs}
                          --output-junit ${results}
                  OUTPUT_FILE ${build_dir}/ctest.log
                  ERROR_FILE ${build_dir}/ctest.log
                  RESULT_VARIABLE status)
  set(tested "${status}" PARENT_SCOPE)
endfunction()

# Sets, in the caller, result_count and, for each test I from 0, the name,
# the status ("run" for passed, "fail" or "notrun") and the output of test I
# in result_name_I, result_status_I and result_output_I, result_index_of_N to
# the I of the test named N, and result_tests_of_P to the tests named P/...,
# where P is a program's name, with the number of a student before it in a
# class.
macro(read_results results_file)
  file(READ "${results_file}" results_rest)
  set(result_count 0)
  while(TRUE)
    string(FIND "${results_rest}" "<testcase name=\"" results_at)
    if(results_at EQUAL -1)
      break()
    endif()
    math(EXPR results_at "${results_at} + 16")
    string(SUBSTRING "${results_rest}" ${results_at} -1 results_rest)
    string(FIND "${results_rest}" "</testcase>" results_end)
    string(SUBSTRING "${results_rest}" 0 ${results_end} results_entry)
    string(SUBSTRING "${results_rest}" ${results_end} -1 results_rest)
    string(REGEX MATCH "^([^\"]*)\"" _ "${results_entry}")
    set(result_name_${result_count} "${CMAKE_MATCH_1}")
    set(result_index_of_${CMAKE_MATCH_1} ${result_count})
    if(CMAKE_MATCH_1 MATCHES "^(([0-9]+/)?[a-z_]+)/")
      list(APPEND result_tests_of_${CMAKE_MATCH_1} "${result_name_${result_count}}")
    endif()
    string(REGEX MATCH "status=\"([a-z]*)\"" _ "${results_entry}")
    set(result_status_${result_count} "${CMAKE_MATCH_1}")
    set(results_output "")
    string(FIND "${results_entry}" "<system-out>" results_at)
    if(NOT results_at EQUAL -1)
      math(EXPR results_at "${results_at} + 12")
      string(SUBSTRING "${results_entry}" ${results_at} -1 results_output)
      string(FIND "${results_output}" "</system-out>" results_end)
      string(SUBSTRING "${results_output}" 0 ${results_end} results_output)
      string(REPLACE "&lt;" "<" results_output "${results_output}")
      string(REPLACE "&gt;" ">" results_output "${results_output}")
      string(REPLACE "&quot;" "\"" results_output "${results_output}")
      string(REPLACE "&apos;" "'" results_output "${results_output}")
      string(REPLACE "&amp;" "&" results_output "${results_output}")
    endif()
    set(result_output_${result_count} "${results_output}")
    math(EXPR result_count "${result_count} + 1")
  endwhile()
endmacro()

# The line of a failed case's output that says most about it: where it was
# stopped, the sanitizer's finding, how a session failed, the first line that
# differs, or the exit status.
function(first_finding output result)
  foreach(pattern "(^|\n)(stopped: [^\n]*)" "(^|\n)[^\n]*(runtime error: [^\n]*)"
                  "(^|\n)(SUMMARY: [^\n]*)" "(^|\n)(session failed: [^\n]*)"
                  "\n@@[^\n]*\n(( [^\n]*\n)*)([-+][^\n]*)" "(^|\n)(exit status: [^\n]*)")
    if(output MATCHES "${pattern}")
      if(CMAKE_MATCH_3)
        set(${result} "${CMAKE_MATCH_3}" PARENT_SCOPE)
      else()
        set(${result} "${CMAKE_MATCH_2}" PARENT_SCOPE)
      endif()
      return()
    endif()
  endforeach()
  string(REGEX MATCH "^[^\n]*" line "${output}")
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

# What the results say of the program PROGRAM, whose tests are named
# PREFIX PROGRAM/...: sets, in the caller, report_text (the compiler's
# messages, the first failed case in full and the others a line each),
# report_verdict ("pass", "fail" or "does not compile"), report_cases (how
# many cases it has, as ctest counts them), report_failed (how many of them
# failed or did not run) and report_skipped (session runs skipped for want of
# expect). LOG names the file with all of ctest's output.
function(program_report prefix program log)
  set(cases ${result_tests_of_${prefix}${program}})
  list(REMOVE_ITEM cases "${prefix}${program}/compiles")
  list(SORT cases)
  set(failed "")
  set(skipped 0)
  foreach(name IN LISTS cases)
    set(index ${result_index_of_${name}})
    if(result_status_${index} STREQUAL "notrun" AND
       result_output_${index} MATCHES "expect is not installed")
      math(EXPR skipped "${skipped} + 1")
    elseif(NOT result_status_${index} STREQUAL "run")
      list(APPEND failed "${name}")
    endif()
  endforeach()
  list(LENGTH cases case_count)
  list(LENGTH failed failed_count)
  set(report_cases ${case_count} PARENT_SCOPE)
  set(report_failed ${failed_count} PARENT_SCOPE)
  set(report_skipped ${skipped} PARENT_SCOPE)

  set(compile ${result_index_of_${prefix}${program}/compiles})
  string(REGEX REPLACE "\n*compile failed\n*$" "" said "${result_output_${compile}}")
  string(STRIP "${said}" said)
  if(NOT result_status_${compile} STREQUAL "run")
    set(report_verdict "does not compile" PARENT_SCOPE)
    set(report_text "== ${program}: does not compile, so none of its ${case_count} cases ran\n${said}\n"
        PARENT_SCOPE)
    return()
  endif()
  if(failed_count EQUAL 0)
    set(verdict pass)
    set(text "== ${program}: all ${case_count} cases pass\n")
  else()
    set(verdict fail)
    set(text "== ${program}: ${failed_count} of ${case_count} cases fail\n")
  endif()
  if(NOT said STREQUAL "")
    string(APPEND text "The compiler says:\n${said}\n\n")
  endif()
  if(failed_count GREATER 0)
    list(POP_FRONT failed first)
    string(REGEX REPLACE "\n*case failed\n*$" "\n" full "${result_output_${result_index_of_${first}}}")
    string(REPLACE "${prefix}${program}/" "${program}/" shown_first "${first}")
    string(APPEND text "${shown_first} failed:\n${full}")
  endif()
  if(failed)
    string(APPEND text "\nIt also fails these, most likely for the same reason; fix the one above first:\n")
    list(LENGTH failed others)
    if(others GREATER 8)
      list(SUBLIST failed 0 8 failed)
    endif()
    foreach(name IN LISTS failed)
      set(index ${result_index_of_${name}})
      string(REGEX MATCH "(^|\n)case: ([^\n]*)" _ "${result_output_${index}}")
      set(holds "${CMAKE_MATCH_2}")
      first_finding("${result_output_${index}}" finding)
      if(result_status_${index} STREQUAL "notrun")
        set(finding "did not run")
      endif()
      string(REPLACE "${prefix}${program}/" "${program}/" name "${name}")
      string(APPEND text "  ${name}: ${finding}   [${holds}]\n")
    endforeach()
    if(others GREATER 8)
      math(EXPR more "${others} - 8")
      string(APPEND text "  ... and ${more} more cases; ${log} has all of them\n")
    endif()
  endif()
  set(report_verdict ${verdict} PARENT_SCOPE)
  set(report_text "${text}" PARENT_SCOPE)
endfunction()
