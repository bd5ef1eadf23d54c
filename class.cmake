# Checks a whole class at once: every student's own versions of the programs
# against every case of this project, all built and run side by side on
# every core. From the project's root:
#
#   cmake -DSUBMISSIONS_DIR=DIR -P class.cmake
#
# DIR holds one folder for each student, named as the student is to be named
# in the results and laid out as for check.cmake; a relative one is taken
# from the project's root. The class builds into build/class, or into
# BUILD_DIR if that is set. At the end it shows a table, student by program,
# and writes results.csv, junit.xml and report.html there. It exits 0 only
# when every program of every student passes.
cmake_minimum_required(VERSION 3.25...3.31)
set(root ${CMAKE_CURRENT_LIST_DIR})
include(${root}/cmake/results.cmake)
include(${root}/cmake/class_results.cmake)
if(NOT DEFINED SUBMISSIONS_DIR OR SUBMISSIONS_DIR STREQUAL "")
  message(FATAL_ERROR "Set SUBMISSIONS_DIR to the folder that holds a folder for each student, "
                      "as in cmake -DSUBMISSIONS_DIR=DIR -P class.cmake")
endif()
get_filename_component(submissions_dir "${SUBMISSIONS_DIR}" ABSOLUTE BASE_DIR "${root}")
if(NOT DEFINED BUILD_DIR)
  set(BUILD_DIR ${root}/build/class)
endif()
get_filename_component(build_dir "${BUILD_DIR}" ABSOLUTE BASE_DIR "${root}")
file(MAKE_DIRECTORY ${build_dir})

# Ends the class with its verdict, failed: run_class returns, and the script
# then exits non-zero, which before CMake 3.29 only an error can do.
macro(finish verdict)
  set(failed_verdict "${verdict}" PARENT_SCOPE)
  return()
endmacro()

function(run_class)
  # Results that look complete are never left from an earlier run.
  foreach(file results.csv junit.xml report.html ctest-results.xml class_students.cmake)
    file(REMOVE ${build_dir}/${file})
  endforeach()
  configure_check(${build_dir} check -DSUBMISSIONS_DIR=${submissions_dir})
  if(NOT configured)
    finish("The class was not checked: its configure step failed, as it says above.")
  endif()
  include(${build_dir}/class_students.cmake)
  foreach(sentence IN LISTS class_refused)
    message("Not checked: ${sentence}.")
  endforeach()

  list(LENGTH class_numbers students)
  set(results ${build_dir}/ctest-results.xml)
  if(students EQUAL 1)
    run_tests(${build_dir} ${results} "1 student")
  else()
    run_tests(${build_dir} ${results} "${students} students")
  endif()
  if(NOT tested MATCHES "^[0-9]+$" OR (students GREATER 0 AND NOT EXISTS ${results}))
    finish("The class check did not finish (ctest: ${tested}), so it wrote no results.")
  endif()
  if(EXISTS ${results})
    read_results(${results})
  else()
    set(result_count 0)
  endif()
  write_class_results(${build_dir} ${results})
  print_class_table()
  if(NOT all_pass)
    finish("The class does not pass: ${cells_not_pass} of ${cells} cells are not pass.")
  endif()
  message("The class passes: every program of every student passes.")
endfunction()

run_class()
if(DEFINED failed_verdict)
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    message("${failed_verdict}")
    cmake_language(EXIT 1)
  endif()
  message(FATAL_ERROR "${failed_verdict}")
endif()
