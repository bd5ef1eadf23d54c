# The check of every known-bad and hostile version, a test each for each
# check preset that it has a report for ("report" for check,
# "report.PRESET" for another), named versions/NAME/PRESET; the project's
# own listings pass with every preset. Then the runner's own tests that need
# the check's compiler, tests/runner/check_*.py, and the reports that the
# documents show. They run in the versions preset, as CI runs them.
file(READ ${CMAKE_SOURCE_DIR}/runner/limits.json limits)
string(JSON version_seconds GET "${limits}" version_check_seconds)
math(EXPR version_backstop "${version_seconds} + 60")
set(check_version ${CMAKE_CURRENT_LIST_DIR}/check_version.py)
file(GLOB versions CONFIGURE_DEPENDS LIST_DIRECTORIES true
     ${CMAKE_CURRENT_SOURCE_DIR}/known_bad/* ${CMAKE_CURRENT_SOURCE_DIR}/hostile/*)
foreach(version IN LISTS versions ITEMS ${CMAKE_SOURCE_DIR})
  get_filename_component(name ${version} NAME)
  if(version STREQUAL CMAKE_SOURCE_DIR)
    set(name listings)
  endif()
  foreach(preset check check-libcxx check-mingw)
    set(report ${version}/report)
    if(NOT preset STREQUAL "check")
      string(APPEND report .${preset})
    endif()
    if(NOT EXISTS ${report} AND NOT name STREQUAL "listings")
      continue()
    endif()
    add_test(NAME versions/${name}/${preset}
             COMMAND ${python} ${check_version} ${version} ${preset}
                     ${CMAKE_CURRENT_BINARY_DIR}/versions/${name}-${preset}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(versions/${name}/${preset} PROPERTIES LABELS versions
                         TIMEOUT ${version_backstop})
    # Each run under Wine starts a Windows process of its own, which takes a
    # while: several checks at once under Wine, on a busy machine, can take
    # longer than a run's time to start one. One at a time, they do not.
    if(preset STREQUAL "check-mingw")
      set_tests_properties(versions/${name}/${preset} PROPERTIES RESOURCE_LOCK wine)
    endif()
  endforeach()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/runner.cmake)
add_runner_tests(check_*.py ${version_backstop})
# It ends the Wine server of the check-mingw prefix, which the checks under Wine share.
set_tests_properties(runner/check_wine_server PROPERTIES RESOURCE_LOCK wine)

add_test(NAME docs/readme_reports
         COMMAND ${python} ${CMAKE_CURRENT_LIST_DIR}/readme_reports.py
                 ${CMAKE_CURRENT_BINARY_DIR}/readme_reports
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(docs/readme_reports PROPERTIES LABELS docs TIMEOUT ${version_backstop})
