if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25...3.31)
endif()
# Reads the fenced blocks of a Markdown file, for every check that the
# documentation is true. Text is taken with string(FIND), never split into a
# CMake list: the brackets and semicolons in it would change how a list splits.
include(${CMAKE_CURRENT_LIST_DIR}/text.cmake)

# Takes the first fenced block out of the variable named text_var (it keeps
# what follows the block) and sets the variable named block_var to the lines
# between the fences; unsets it when no block is left. The names are unusual
# because a function's parameters hide the caller's variables of their name.
function(next_fenced_block text_var block_var)
  unset(${block_var} PARENT_SCOPE)
  set(rest "${${text_var}}")
  if(NOT rest MATCHES "^```")
    string(FIND "${rest}" "\n```" fence)
    if(fence EQUAL -1)
      set(${text_var} "" PARENT_SCOPE)
      return()
    endif()
    math(EXPR fence "${fence} + 1")
    string(SUBSTRING "${rest}" ${fence} -1 rest)
  endif()
  # Skip the opening fence line, then take the block up to the closing one.
  string(FIND "${rest}" "\n" line_end)
  math(EXPR line_end "${line_end} + 1")
  string(SUBSTRING "${rest}" ${line_end} -1 rest)
  string(FIND "${rest}" "```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "a fenced block is never closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} found)
  math(EXPR close "${close} + 3")
  string(SUBSTRING "${rest}" ${close} -1 rest)
  set(${text_var} "${rest}" PARENT_SCOPE)
  set(${block_var} "${found}" PARENT_SCOPE)
endfunction()

# Sets the variable named result_var to every fenced block of the file that
# begins with the text start, one after another, and fails, naming the file,
# when none does.
function(fenced_blocks_starting file start result_var)
  file(READ "${file}" markdown)
  set(blocks "")
  while(TRUE)
    next_fenced_block(markdown found)
    if(NOT DEFINED found)
      break()
    endif()
    string(FIND "${found}" "${start}" at)
    if(at EQUAL 0)
      string(APPEND blocks "${found}")
    endif()
  endwhile()
  if(blocks STREQUAL "")
    message(FATAL_ERROR "${file} shows no block that begins with \"${start}\"")
  endif()
  set(${result_var} "${blocks}" PARENT_SCOPE)
endfunction()

# Makes a line that a tool printed comparable with one that a document shows:
# paths under root are made relative, addresses, process ids and the pid of
# a sanitizer's report made alike, typographic quotes plain, and blanks and
# tabs folded.
function(normalise line root result)
  string(REPLACE "${root}/" "" line "${line}")
  string(REGEX REPLACE "0x[0-9a-f]+" "0x..." line "${line}")
  string(REGEX REPLACE "process [0-9]+" "process ..." line "${line}")
  string(REGEX REPLACE "==[0-9]+==" "==N==" line "${line}")
  string(REPLACE "‘" "'" line "${line}")
  string(REPLACE "’" "'" line "${line}")
  string(REGEX REPLACE "[ \t]+" " " line "${line}")
  string(STRIP "${line}" line)
  set(${result} "${line}" PARENT_SCOPE)
endfunction()

# Sets the variable named result_var to the first line of shown, a text of
# normalised lines, that is not among those of printed in the same order,
# each whole; unsets it when every one is.
function(lines_in_order shown printed result_var)
  unset(${result_var} PARENT_SCOPE)
  while(NOT shown STREQUAL "")
    take_line(shown want)
    while(TRUE)
      if(printed STREQUAL "")
        set(${result_var} "${want}" PARENT_SCOPE)
        return()
      endif()
      take_line(printed got)
      if(got STREQUAL want)
        break()
      endif()
    endwhile()
  endwhile()
endfunction()

# Run as a script, it writes those blocks to the file OUT, for CI's scripts:
#   cmake -DFILE=README.md "-DSTART=mkdir -p build" -DOUT=FILE -P markdown.cmake
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  fenced_blocks_starting("${FILE}" "${START}" blocks)
  file(WRITE "${OUT}" "${blocks}")
endif()
