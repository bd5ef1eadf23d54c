cmake_minimum_required(VERSION 3.25...3.31)
# Fails unless every report of a check that README shows is what the check
# said: each fenced block that begins with
# "$ cmake -DPROGRAMS_DIR=tests/known_bad/NAME -P check.cmake" is held to the
# output of that check, LOGS/NAME SUFFIX.log, made in the build folder
# LOGS/NAME SUFFIX.
# Each other line of the block must be among those of the log, whole and in
# the same order, but for "..." lines, which stand for lines left out. Paths
# under ROOT are shown relative to it, and that build folder as build/check.
include(${CMAKE_CURRENT_LIST_DIR}/markdown.cmake)
file(READ "${README}" text)
set(checked 0)
while(TRUE)
  next_fenced_block(text block)
  if(NOT DEFINED block)
    break()
  endif()
  if(NOT block MATCHES "^\\$ cmake -DPROGRAMS_DIR=tests/known_bad/([a-z_]+) -P check\\.cmake\n")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  set(log_file "${LOGS}/${name}${SUFFIX}.log")
  if(NOT EXISTS "${log_file}")
    message(FATAL_ERROR "${README} shows the check of tests/known_bad/${name}, but there is "
                        "no ${log_file} of it")
  endif()
  take_line(block command)
  set(shown "")
  while(NOT block STREQUAL "")
    take_line(block line)
    if(NOT line STREQUAL "...")
      normalise("${line}" "${ROOT}" line)
      string(APPEND shown "${line}\n")
    endif()
  endwhile()
  file(READ "${log_file}" log)
  string(REPLACE "${LOGS}/${name}${SUFFIX}/" "build/check/" log "${log}")
  set(printed "")
  while(NOT log STREQUAL "")
    take_line(log line)
    normalise("${line}" "${ROOT}" line)
    string(APPEND printed "${line}\n")
  endwhile()
  lines_in_order("${shown}" "${printed}" missing)
  if(DEFINED missing)
    message(FATAL_ERROR "the README shows this line of the check of tests/known_bad/${name}, "
                        "which the check did not say where the README has it:\n  ${missing}\n"
                        "What it said, made alike:\n${printed}")
  endif()
  math(EXPR checked "${checked} + 1")
endwhile()
if(checked EQUAL 0)
  message(FATAL_ERROR "${README} shows no report of a check: is this check reading its blocks?")
endif()
message("the README's ${checked} reports of a check are what the check said")
