# The runner's own tests: small example inputs with the verdicts and reports
# they must get, one test for each file of tests/runner/ whose name matches
# PATTERN. Those that need the check's compiler, check_*.py, run in the
# versions preset; the others, test_*.py, in every build.
function(add_runner_tests pattern timeout)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../runner/${pattern})
  foreach(file IN LISTS files)
    get_filename_component(name ${file} NAME_WE)
    add_test(NAME runner/${name}
             COMMAND ${python} -m unittest discover -s tests/runner -p ${name}.py
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(runner/${name} PROPERTIES LABELS harness TIMEOUT ${timeout})
  endforeach()
endfunction()

if(NOT CHECK_VERSIONS)
  add_runner_tests(test_*.py ${backstop})
endif()
