# Self-checks of the golden harness: runs it must catch, each with what it must
# say before it fails the case, a run it must pass exactly, and the rewrite of
# a wrong expected file that UPDATE_GOLDEN=1 asks for. They check this project
# itself, so a check of someone's programs leaves them out.
if(DEFINED PROGRAMS_DIR)
  return()
endif()
set(harness ${CMAKE_CURRENT_BINARY_DIR}/harness)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/static_data_demo/output.out no_line_end)
file(WRITE ${harness}/added_line_end.out "${no_line_end}\n")
file(WRITE ${harness}/empty.out "")
file(WRITE ${harness}/writes_to_stderr.cmake "message(\"a line on standard error\")\n")
file(WRITE ${harness}/two_lines.out "one\ntwo\n")
find_program(PRINTF printf REQUIRED)

function(add_harness_check name must_say)
  add_golden_test(harness/${name} ${ARGN} MUST_FAIL_SAYING "${must_say}.*\ncase failed\n")
  set_tests_properties(harness/${name} PROPERTIES LABELS harness)
endfunction()

add_harness_check(sees_added_line_end "line end expected at the very end is missing"
                  TARGET static_data_demo EXPECTED ${harness}/added_line_end.out)
add_harness_check(sees_exit_status "exit status: 1 "
                  COMMAND ${CMAKE_COMMAND} EXPECTED ${harness}/empty.out ARGS -E false)
add_harness_check(sees_standard_error "standard error, expected empty"
                  COMMAND ${CMAKE_COMMAND} EXPECTED ${harness}/empty.out
                  ARGS -P ${harness}/writes_to_stderr.cmake)
# A Windows program must end its lines with CR LF: plain ones fail.
add_harness_check(sees_plain_line_ends "lines with LF, not CR LF"
                  LINE_END CRLF COMMAND ${PRINTF} EXPECTED ${harness}/two_lines.out
                  ARGS "one\\ntwo\\n")

# The stray arguments reach a program as they are written, one by one.
string(JOIN "|" joined ${stray_arguments})
file(WRITE ${harness}/stray_arguments.out "${joined}|")
add_golden_test(harness/passes_arguments_as_written
                COMMAND ${PRINTF} EXPECTED ${harness}/stray_arguments.out
                ARGS "%s|" ${stray_arguments})
set_tests_properties(harness/passes_arguments_as_written PROPERTIES LABELS harness)

# UPDATE_GOLDEN=1 must rewrite an updatable case's expected file with what the
# program wrote. The check makes its own wrong file each time it runs.
add_test(NAME harness/rewrites_on_update
         COMMAND ${CMAKE_COMMAND}
                 -DPROGRAM=$<TARGET_FILE:static_data_demo>
                 "-DEMULATOR=${target_emulator}"
                 -DLINE_END=${target_line_end}
                 -DINPUT=${empty_input}
                 -DREFERENCE=${CMAKE_CURRENT_SOURCE_DIR}/static_data_demo/output.out
                 -DWORK=${harness}/rewrite
                 -DGOLDEN=${golden_script}
                 -P ${CMAKE_CURRENT_LIST_DIR}/rewrite_check.cmake)
runs_program(harness/rewrites_on_update static_data_demo)
set_tests_properties(harness/rewrites_on_update PROPERTIES LABELS harness)
