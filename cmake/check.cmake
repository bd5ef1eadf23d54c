# A check of someone's own versions of the programs. PROGRAMS_DIR is a folder
# laid out like this project, PROGRAM/main.cpp for any of the programs; a
# relative one is taken from the project's root. The build builds none of
# them: a test of its own compiles each before its cases run, so that one
# that does not compile fails alone and the others are still checked. Sets
# programs_dir, and checked_programs to the programs found.
if(PROGRAMS_DIR STREQUAL "")
  message(FATAL_ERROR "Set PROGRAMS_DIR to the folder that holds your programs, as in "
                      "cmake -DPROGRAMS_DIR=DIR -P check.cmake")
endif()
get_filename_component(programs_dir "${PROGRAMS_DIR}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${programs_dir}")
  message(FATAL_ERROR "PROGRAMS_DIR is ${programs_dir}, which is not a folder.")
endif()

set(checked_programs "")
set(not_found "")
foreach(program IN LISTS programs)
  if(EXISTS "${programs_dir}/${program}/main.cpp")
    list(APPEND checked_programs ${program})
  else()
    list(APPEND not_found ${program})
  endif()
endforeach()
if(NOT checked_programs)
  message(FATAL_ERROR "${programs_dir} holds none of the programs: a check looks there for "
                      "PROGRAM/main.cpp, such as average_demo/main.cpp.")
endif()

list(JOIN checked_programs ", " found)
message(STATUS "check: found in ${programs_dir}: ${found}")
if(not_found)
  list(JOIN not_found ", " not_found)
  message(STATUS "check: not found there, so not tested: ${not_found}")
endif()
