# Checks your own versions of the programs against every case of this
# project. From the project's root:
#
#   cmake -DPROGRAMS_DIR=DIR -P check.cmake
#
# DIR holds PROGRAM/main.cpp for any of the programs; a relative one is taken
# from the project's root. The check builds into build/check, or into
# BUILD_DIR if that is set, so that two checks can run at once. It exits 0
# only when every case of every program found ran to its end and passed.
cmake_minimum_required(VERSION 3.25...3.31)
set(root ${CMAKE_CURRENT_LIST_DIR})
if(NOT DEFINED PROGRAMS_DIR OR PROGRAMS_DIR STREQUAL "")
  message(FATAL_ERROR "Set PROGRAMS_DIR to the folder that holds your programs, as in "
                      "cmake -DPROGRAMS_DIR=DIR -P check.cmake")
endif()
get_filename_component(programs_dir "${PROGRAMS_DIR}" ABSOLUTE BASE_DIR "${root}")
if(NOT DEFINED BUILD_DIR)
  set(BUILD_DIR ${root}/build/check)
endif()
get_filename_component(build_dir "${BUILD_DIR}" ABSOLUTE BASE_DIR "${root}")

execute_process(COMMAND ${CMAKE_COMMAND} --preset check -B ${build_dir}
                        -DPROGRAMS_DIR=${programs_dir}
                WORKING_DIRECTORY ${root}
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "The check did not run: its configure step failed, as it says above.")
endif()

# ctest 3.25 runs one test at a time when -j is given no number.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(results ${build_dir}/results.xml)
file(REMOVE ${results})
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${build_dir} -j ${cores}
                        --output-on-failure --no-tests=error --output-junit ${results}
                RESULT_VARIABLE tested)

# A ctest that was killed, or that ended without writing its results, did not
# run every case to its end: nothing it ran counts then.
if(NOT tested MATCHES "^[0-9]+$" OR NOT EXISTS ${results})
  message(FATAL_ERROR "The check did not finish (ctest: ${tested}), so it passes nothing.")
endif()
file(READ ${results} junit LIMIT 4096)
if(NOT junit MATCHES "<testsuite [^>]*tests=\"([0-9]+)\"[^>]*failures=\"([0-9]+)\"")
  message(FATAL_ERROR "The check did not finish: ${results} holds no results.")
endif()
set(cases ${CMAKE_MATCH_1})
set(failures ${CMAKE_MATCH_2})
if(NOT tested EQUAL 0 OR NOT failures EQUAL 0)
  message(FATAL_ERROR "The check fails: see the cases above.")
endif()
message("The check passes: all ${cases} cases ran and passed.")
