cmake_minimum_required(VERSION 3.25...3.31)
# Writes each argument given after "--" to standard output, on a line of its
# own, so that a test can see exactly which arguments a program received:
#
#   cmake -P print_arguments.cmake -- ARGUMENT...
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
