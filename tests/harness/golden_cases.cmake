# Golden cases. tests/PROGRAM/CASE.out is the exact standard output expected
# and CASE.in the standard input (without one, the input is empty). Adding a
# case means adding files; the next build picks them up.
#
#   add_golden_test(NAME [UPDATABLE] TARGET PROGRAM | COMMAND FILE
#                   EXPECTED FILE [INPUT FILE] [ARGS ARGUMENT...] [LINE_END LF|CRLF]
#                   [HOLDS TEXT] [MUST_FAIL_SAYING REGEX])
#
# TARGET names one of the programs, run as the target system runs it; COMMAND
# is a program of this machine's, run as it is. HOLDS is what the case holds a
# program to, shown first when it fails. A case that ends with the line "case
# failed" fails, unless it must: then it passes when what it says matches
# MUST_FAIL_SAYING. No case of a check is updatable: a learner's program must
# never rewrite the expected files.
set(golden_script ${CMAKE_CURRENT_LIST_DIR}/golden.cmake)
# The folder of the programs' sources: a sanitizer's frames there are kept.
if(DEFINED PROGRAMS_DIR)
  set(source_dir ${programs_dir})
else()
  set(source_dir ${CMAKE_SOURCE_DIR})
endif()

function(add_golden_test name)
  cmake_parse_arguments(PARSE_ARGV 1 case "UPDATABLE"
                        "TARGET;COMMAND;EXPECTED;INPUT;LINE_END;HOLDS;MUST_FAIL_SAYING" "ARGS")
  if(NOT DEFINED case_INPUT)
    set(case_INPUT ${empty_input})
  endif()
  if(DEFINED PROGRAMS_DIR)
    set(case_UPDATABLE FALSE)
  endif()
  set(emulator "")
  if(DEFINED case_TARGET)
    program_file(${case_TARGET} case_COMMAND)
    set(emulator ${target_emulator})
    if(NOT DEFINED case_LINE_END)
      set(case_LINE_END ${target_line_end})
    endif()
  endif()
  set(actual ${CMAKE_CURRENT_BINARY_DIR}/${name}.actual)
  bounded_launcher(${actual}.scratch launcher)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND}
                   -DPROGRAM=${case_COMMAND}
                   "-DLAUNCHER=${launcher}"
                   "-DEMULATOR=${emulator}"
                   -DEXPECTED=${case_EXPECTED}
                   -DINPUT=${case_INPUT}
                   -DLINE_END=${case_LINE_END}
                   -DUPDATABLE=${case_UPDATABLE}
                   -DACTUAL=${actual}
                   "-DHOLDS=${case_HOLDS}"
                   -DTRAPS=${check_builds_undefined_trap_only}
                   -DSOURCE_DIR=${source_dir}
                   -P ${golden_script} -- ${case_ARGS})
  if(DEFINED case_MUST_FAIL_SAYING)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${case_MUST_FAIL_SAYING}")
  else()
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "(^|\n)case failed\n")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS golden)
  if(DEFINED case_TARGET)
    runs_program(${name} ${case_TARGET})
  endif()
endfunction()

# A program with no .in case reads nothing: its one expected output must also
# hold when stray input and arguments are given. That run only compares, and
# waits for the plain run, whose update it would otherwise race.
set(stray_arguments --help 42 "some words")
foreach(program IN LISTS tested_programs)
  file(GLOB expected_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${program}/*.out)
  set(reads_input FALSE)
  foreach(expected IN LISTS expected_files)
    string(REGEX REPLACE "\\.out$" "" case ${expected})
    get_filename_component(case_name ${case} NAME)
    set(input "")
    if(EXISTS ${case}.in)
      set(input INPUT ${case}.in)
      set(reads_input TRUE)
    endif()
    add_golden_test(${test_prefix}${program}/${case_name} UPDATABLE TARGET ${program} EXPECTED ${expected}
                    ${input} HOLDS "${holds_${program}/${case_name}}")
  endforeach()
  if(NOT reads_input)
    add_golden_test(${test_prefix}${program}/stray_input_and_arguments
                    TARGET ${program}
                    EXPECTED ${CMAKE_CURRENT_SOURCE_DIR}/${program}/output.out
                    INPUT ${CMAKE_CURRENT_LIST_DIR}/stray.in
                    ARGS ${stray_arguments}
                    HOLDS "input and arguments given to a program that reads nothing change nothing")
    set_tests_properties(${test_prefix}${program}/stray_input_and_arguments PROPERTIES
                         DEPENDS ${test_prefix}${program}/output)
  endif()
endforeach()
