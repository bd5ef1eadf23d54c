# A check of someone's own versions of the programs. PROGRAMS_DIR is a folder
# laid out like this project, PROGRAM/main.cpp for any of the programs; a
# relative one is taken from the project's root. The build builds none of
# them: a test of its own compiles each before its cases run, so that one
# that does not compile fails alone and the others are still checked. Sets
# programs_dir, and checked_programs to the programs found, and writes what
# it found, and what looks like a program laid out wrongly, to
# check_programs.cmake in check_build_dir, for check.cmake and class.cmake to
# report. In a class a folder with none of the programs is no error.
if(PROGRAMS_DIR STREQUAL "")
  message(FATAL_ERROR "Set PROGRAMS_DIR to the folder that holds your programs, as in "
                      "cmake -DPROGRAMS_DIR=DIR -P check.cmake")
endif()
get_filename_component(programs_dir "${PROGRAMS_DIR}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${programs_dir}")
  message(FATAL_ERROR "PROGRAMS_DIR is ${programs_dir}, which is not a folder.")
endif()

# The number of letters to add, drop or change to make one name the other.
function(edit_distance a b result)
  string(LENGTH "${a}" a_length)
  string(LENGTH "${b}" b_length)
  set(row "")
  foreach(j RANGE 0 ${b_length})
    list(APPEND row ${j})
  endforeach()
  foreach(i RANGE 1 ${a_length})
    math(EXPR at "${i} - 1")
    string(SUBSTRING "${a}" ${at} 1 a_letter)
    set(next ${i})
    foreach(j RANGE 1 ${b_length})
      math(EXPR before "${j} - 1")
      string(SUBSTRING "${b}" ${before} 1 b_letter)
      list(GET row ${before} diagonal)
      list(GET row ${j} above)
      list(GET next ${before} left)
      if(NOT a_letter STREQUAL b_letter)
        math(EXPR diagonal "${diagonal} + 1")
      endif()
      math(EXPR above "${above} + 1")
      math(EXPR left "${left} + 1")
      set(least ${diagonal})
      foreach(other ${above} ${left})
        if(other LESS least)
          set(least ${other})
        endif()
      endforeach()
      list(APPEND next ${least})
    endforeach()
    set(row ${next})
  endforeach()
  list(GET row ${b_length} distance)
  set(${result} ${distance} PARENT_SCOPE)
endfunction()

# The program that a folder's name was most likely meant to be: one that
# differs from it only in case, by "-" or a blank for "_", by a missing or an
# extra "_demo", or by at most two letters. Empty when there is none.
function(meant_program entry result)
  string(TOLOWER "${entry}" key)
  string(REGEX REPLACE "[- ]" "_" key "${key}")
  set(${result} "" PARENT_SCOPE)
  foreach(program IN LISTS programs)
    string(REGEX REPLACE "_demo$" "" short "${program}")
    edit_distance("${key}" "${program}" distance)
    if(key STREQUAL program OR key STREQUAL short OR key STREQUAL "${program}_demo" OR
       distance LESS_EQUAL 2)
      set(${result} ${program} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# A folder's name may hold what a glob takes as a pattern.
string(REPLACE "[" "[[]" glob_dir "${programs_dir}")
set(checked_programs "")
set(not_found "")
set(layout_hints "")
foreach(program IN LISTS programs)
  if(EXISTS "${programs_dir}/${program}/main.cpp")
    list(APPEND checked_programs ${program})
  else()
    list(APPEND not_found ${program})
    if(IS_DIRECTORY "${programs_dir}/${program}")
      file(GLOB sources RELATIVE "${programs_dir}" "${glob_dir}/${program}/*.cpp")
      foreach(source IN LISTS sources)
        list(APPEND layout_hints "${source} is not checked: the check looks for ${program}/main.cpp")
      endforeach()
    endif()
  endif()
endforeach()

file(GLOB entries LIST_DIRECTORIES true RELATIVE "${programs_dir}" "${glob_dir}/*")
foreach(entry IN LISTS entries)
  if(entry IN_LIST programs OR NOT IS_DIRECTORY "${programs_dir}/${entry}")
    continue()
  endif()
  meant_program("${entry}" meant)
  if(meant)
    list(APPEND layout_hints "${entry}/ looks like ${meant}, but is not checked: name it ${meant}/")
  endif()
  foreach(program IN LISTS programs)
    if(EXISTS "${programs_dir}/${entry}/${program}/main.cpp")
      list(APPEND layout_hints "${entry}/${program}/main.cpp is one folder too deep, and not checked: the check looks for ${program}/main.cpp directly in the folder it is given")
    endif()
  endforeach()
endforeach()

set(found_file "${check_build_dir}/check_programs.cmake")
file(WRITE "${found_file}" "set(programs_dir [==[${programs_dir}]==])\n"
                           "set(checked_programs ${checked_programs})\n"
                           "set(not_found ${not_found})\nset(layout_hints)\n")
foreach(hint IN LISTS layout_hints)
  file(APPEND "${found_file}" "list(APPEND layout_hints [==[${hint}]==])\n")
endforeach()

if(DEFINED SUBMISSIONS_DIR)
  return()
endif()
if(NOT checked_programs)
  set(said "")
  foreach(hint IN LISTS layout_hints)
    string(APPEND said "\n  ${hint}")
  endforeach()
  message(FATAL_ERROR "${programs_dir} holds none of the programs: a check looks there for "
                      "PROGRAM/main.cpp, such as average_demo/main.cpp.${said}")
endif()

list(JOIN checked_programs ", " found)
message(STATUS "check: found in ${programs_dir}: ${found}")
if(not_found)
  list(JOIN not_found ", " not_found)
  message(STATUS "check: not found there, so not tested: ${not_found}")
endif()
