# Session tests. expect plays each tests/PROGRAM/CASE.session through a
# terminal, once with the program's standard output on the terminal and once
# through a pipe, which shows nothing that the program did not flush: there a
# prompt that nothing flushes before its read never appears in time. A cross
# build has no terminal of its own to play them on.
if(CMAKE_CROSSCOMPILING)
  message(STATUS "cross build: the session tests and the documentation checks are not defined")
  return()
endif()
find_program(EXPECT expect)
if(NOT EXPECT)
  message(STATUS "expect not found: the session tests will be skipped "
                 "(install the Debian package expect to run them)")
endif()
foreach(program IN LISTS tested_programs)
  file(GLOB session_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${program}/*.session)
  foreach(session IN LISTS session_files)
    get_filename_component(case ${session} NAME_WE)
    foreach(mode terminal pipe)
      set(name ${test_prefix}${program}/${case}.session/${mode})
      if(EXPECT)
        bounded_launcher(${CMAKE_CURRENT_BINARY_DIR}/${name}.scratch launcher)
        program_file(${program} file)
        add_test(NAME ${name}
                 COMMAND ${EXPECT} ${CMAKE_CURRENT_LIST_DIR}/session.exp ${session} ${mode}
                         ${launcher} ${file}
                 WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
        set_tests_properties(${name} PROPERTIES LABELS session
                             ENVIRONMENT "SESSION_HOLDS=${holds_${program}/${case}.session}")
        runs_program(${name} ${program})
      else()
        add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo
                                      "skipped: expect is not installed (Debian package expect)")
        set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "expect is not installed")
      endif()
    endforeach()
  endforeach()
endforeach()
