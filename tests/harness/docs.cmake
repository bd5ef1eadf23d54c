# Checks that the documentation is true: what the README shows at a terminal
# is played against the real programs. They read the README as this machine's
# terminal shows it, so a cross build leaves them out. The README's checks of
# known-bad versions are played in the versions preset; CI's scripts check
# the README's command lines and CONTRIBUTING.md's update commands, reading
# their blocks with markdown.py as these tests do.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
function(add_docs_test name)
  add_test(NAME docs/${name}
           COMMAND ${python} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.py ${ARGN}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(docs/${name} PROPERTIES LABELS docs TIMEOUT ${backstop})
endfunction()

# Every session that the README shows must be a copy of a session file.
add_docs_test(readme_sessions)
# The README gives the limits of a run as limits.json sets them.
add_docs_test(readme_limits)

# The gdb walk-through is played in the debug build, whose programs it steps
# through.
if(README_GDB_WALKTHROUGH)
  find_program(GDB gdb)
  if(GDB)
    add_docs_test(readme_gdb ${GDB} $<TARGET_FILE:static_data_demo>)
  else()
    message(STATUS "gdb not found: the README's gdb walk-through will be skipped "
                   "(install the Debian package gdb to play it)")
    add_test(NAME docs/readme_gdb
             COMMAND ${CMAKE_COMMAND} -E echo "skipped: gdb is not installed (Debian package gdb)")
    set_tests_properties(docs/readme_gdb PROPERTIES SKIP_REGULAR_EXPRESSION "gdb is not installed"
                         LABELS docs)
  endif()
endif()
