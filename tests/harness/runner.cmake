# The runner's own tests: small example inputs with the verdicts and reports
# they must get, one test for each file of tests/runner/. Those that need the
# check's compiler are in the versions preset.
file(GLOB runner_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/runner/test_*.py)
foreach(file IN LISTS runner_tests)
  get_filename_component(name ${file} NAME_WE)
  add_test(NAME runner/${name}
           COMMAND ${python} -m unittest discover -s tests/runner -p ${name}.py
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(runner/${name} PROPERTIES LABELS harness TIMEOUT ${backstop})
endforeach()
