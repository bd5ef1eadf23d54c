# The builds of a check. Each program found in PROGRAMS_DIR is built by a
# test of its own, one at a time, since two builds at once in one build tree
# would clash. Its compiler messages are that test's output, and the
# program's cases run only once it has built (see runs_program).
if(NOT DEFINED PROGRAMS_DIR)
  return()
endif()
foreach(program IN LISTS tested_programs)
  add_test(NAME ${program}/compiles
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${program})
  set_tests_properties(${program}/compiles PROPERTIES
                       FIXTURES_SETUP ${program}_built
                       RESOURCE_LOCK build_tree
                       LABELS build)
endforeach()
