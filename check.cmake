# Checks your own versions of the programs against every case of this
# project. From the project's root:
#
#   cmake -DPROGRAMS_DIR=DIR -P check.cmake
#
# DIR holds PROGRAM/main.cpp for any of the programs; a relative one is taken
# from the project's root. PRESET names the configure preset of the check:
# check (the default), check-mingw (for Windows, under Wine) or check-libcxx
# (with Clang and libc++). The check builds into build/PRESET, or into
# BUILD_DIR if that is set, so that two checks can run at once. It shows what
# the compiler says of each program, the first failed case of each in full
# and the others in a line each, and exits 0 only when every case of every
# program found ran to its end and passed.
cmake_minimum_required(VERSION 3.25...3.31)
set(root ${CMAKE_CURRENT_LIST_DIR})
include(${root}/cmake/results.cmake)
if(NOT DEFINED PROGRAMS_DIR OR PROGRAMS_DIR STREQUAL "")
  message(FATAL_ERROR "Set PROGRAMS_DIR to the folder that holds your programs, as in "
                      "cmake -DPROGRAMS_DIR=DIR -P check.cmake")
endif()
get_filename_component(programs_dir "${PROGRAMS_DIR}" ABSOLUTE BASE_DIR "${root}")
if(NOT DEFINED PRESET)
  set(PRESET check)
endif()
if(NOT DEFINED BUILD_DIR)
  set(BUILD_DIR ${root}/build/${PRESET})
endif()
get_filename_component(build_dir "${BUILD_DIR}" ABSOLUTE BASE_DIR "${root}")
file(MAKE_DIRECTORY ${build_dir})

# Ends the check with its verdict, failed: run_check returns, and the script
# then exits non-zero, which before CMake 3.29 only an error can do.
macro(finish verdict)
  set(failed_verdict "${verdict}" PARENT_SCOPE)
  return()
endmacro()

function(run_check)
  file(REMOVE ${build_dir}/check_programs.cmake)
  configure_check(${build_dir} ${PRESET} -DPROGRAMS_DIR=${programs_dir})
  if(NOT configured)
    finish("The check did not run: its configure step failed, as it says above.")
  endif()
  include(${build_dir}/check_programs.cmake)

  set(results ${build_dir}/results.xml)
  list(JOIN checked_programs ", " checking)
  run_tests(${build_dir} ${results} "${checking}")

  # A ctest that was killed, or that ended without writing its results, did not
  # run every case to its end: nothing it ran counts then.
  if(NOT tested MATCHES "^[0-9]+$" OR NOT EXISTS ${results})
    finish("The check did not finish (ctest: ${tested}), so it passes nothing.")
  endif()

  read_results(${results})
  if(result_count EQUAL 0)
    finish("The check did not finish: ${results} holds no results.")
  endif()

  set(total 0)
  set(failed_total 0)
  set(skipped_sessions 0)
  set(failing_programs "")
  foreach(program IN LISTS checked_programs)
    program_report("" ${program} ${build_dir}/ctest.log)
    message("\n${report_text}")
    math(EXPR total "${total} + ${report_cases}")
    math(EXPR failed_total "${failed_total} + ${report_failed}")
    math(EXPR skipped_sessions "${skipped_sessions} + ${report_skipped}")
    if(report_verdict STREQUAL "does not compile")
      list(APPEND failing_programs "${program} (does not compile)")
    elseif(report_verdict STREQUAL "fail")
      list(APPEND failing_programs "${program} (${report_failed})")
    endif()
  endforeach()

  message("")
  list(JOIN checked_programs ", " checked)
  message("Checked: ${checked}.")
  if(not_found)
    list(JOIN not_found ", " missing)
    message("Not found in ${programs_dir}, so not checked: ${missing}.")
  endif()
  foreach(hint IN LISTS layout_hints)
    message("${hint}.")
  endforeach()
  if(skipped_sessions GREATER 0)
    message("${skipped_sessions} session runs were skipped: install expect to run them.")
  endif()
  if(NOT tested EQUAL 0 AND failed_total EQUAL 0)
    finish("The check fails: ctest exited with status ${tested}; see ${build_dir}/ctest.log.")
  elseif(failed_total GREATER 0)
    list(JOIN failing_programs ", " failing)
    finish("The check fails: ${failed_total} of ${total} cases fail, in ${failing}.")
  endif()
  message("The check passes: all ${total} cases ran and passed.")
endfunction()

run_check()
if(DEFINED failed_verdict)
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    message("${failed_verdict}")
    cmake_language(EXIT 1)
  endif()
  message(FATAL_ERROR "${failed_verdict}")
endif()
