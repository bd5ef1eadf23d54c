# Checks that the documentation is true: what the README and the pages under
# docs/ show at a terminal is played against the real programs. They read the
# documents, which markdown.py lists, as this machine's terminal shows them,
# so a cross build leaves them out. The checks of known-bad versions that the
# documents show are played in the versions preset; CI's scripts check the
# one-file command lines and CONTRIBUTING.md's update commands, reading their
# blocks with markdown.py as these tests do.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
function(add_docs_test name)
  add_test(NAME docs/${name}
           COMMAND ${python} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${name}.py ${ARGN}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(docs/${name} PROPERTIES LABELS docs TIMEOUT ${backstop})
endfunction()

# Every session that the documents show must be a copy of a session file, or
# the one output of a program that reads nothing.
add_docs_test(readme_sessions)
# The README shows each program on its sample input as its golden files have it.
add_docs_test(readme_outputs)
# The README lists under each program what its cases hold, as its cases.txt says it.
add_docs_test(readme_cases)
# The documents give the limits of a run as limits.json sets them.
add_docs_test(readme_limits)
# Every relative link and picture of the documents leads to a file and heading.
add_docs_test(links)
# The folder that the README suggests for a learner's versions is one git passes over.
add_docs_test(readme_own_folder)

# The gdb walk-through is played in the debug build, whose programs it steps
# through.
if(README_GDB_WALKTHROUGH)
  find_program(GDB gdb)
  if(GDB)
    add_docs_test(readme_gdb ${GDB} $<TARGET_FILE:static_data_demo>)
  else()
    message(STATUS "gdb not found: the gdb walk-through of docs/objects.md will be skipped "
                   "(install the Debian package gdb to play it)")
    add_test(NAME docs/readme_gdb
             COMMAND ${CMAKE_COMMAND} -E echo "skipped: gdb is not installed (Debian package gdb)")
    set_tests_properties(docs/readme_gdb PROPERTIES SKIP_REGULAR_EXPRESSION "gdb is not installed"
                         LABELS docs)
  endif()
endif()
