# Checks that the documentation is true: what the README shows at a terminal
# is played against the real programs. They read the README as this machine's
# terminal shows it, so a cross build leaves them out. CI's scripts
# check the README's command lines and CONTRIBUTING.md's update commands,
# reading their blocks with markdown.cmake as these tests do.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

# Every session that the README shows must be a copy of a session file.
add_test(NAME docs/readme_sessions
         COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md
                 -DTESTS=${CMAKE_CURRENT_SOURCE_DIR}
                 -P ${CMAKE_CURRENT_LIST_DIR}/readme_sessions.cmake)

# The README gives the limits of a run as limits.json sets them.
add_test(NAME docs/readme_limits
         COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md
                 -DLIMITS=${CMAKE_SOURCE_DIR}/runner/limits.json
                 -P ${CMAKE_CURRENT_LIST_DIR}/readme_limits.cmake)

# The gdb walk-through is played in the debug build, whose programs it steps
# through.
if(README_GDB_WALKTHROUGH)
  find_program(GDB gdb)
  if(GDB)
    add_test(NAME docs/readme_gdb_walkthrough
             COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md -DGDB=${GDB}
                     -DPROGRAM=$<TARGET_FILE:static_data_demo> -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
                     -P ${CMAKE_CURRENT_LIST_DIR}/readme_gdb.cmake)
  else()
    message(STATUS "gdb not found: the README's gdb walk-through will be skipped "
                   "(install the Debian package gdb to play it)")
    add_test(NAME docs/readme_gdb_walkthrough
             COMMAND ${CMAKE_COMMAND} -E echo "skipped: gdb is not installed (Debian package gdb)")
    set_tests_properties(docs/readme_gdb_walkthrough PROPERTIES
                         SKIP_REGULAR_EXPRESSION "gdb is not installed")
  endif()
  set_tests_properties(docs/readme_gdb_walkthrough PROPERTIES LABELS docs)
endif()
set_tests_properties(docs/readme_sessions docs/readme_limits PROPERTIES LABELS docs)
