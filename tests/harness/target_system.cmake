# The target system: how a test runs one of the programs. Every run is held to
# the limits of limits.cmake by run_bounded.sh and, in a check, confined with
# bubblewrap where this machine has it. A Windows build's programs run under
# Wine (tests/harness/wine.sh holds all of its set-up), and there the C
# runtime ends each line with CR LF. Sets target_emulator, the command put
# before a program, and target_line_end, and defines
# bounded_launcher(SCRATCH RESULT), the command put before that, and
# runs_program(TEST PROGRAM), which every test that runs a program calls.
include(${CMAKE_CURRENT_LIST_DIR}/limits.cmake)
set(target_emulator "")
set(target_line_end LF)
set(uses_wine FALSE)
if(CMAKE_CROSSCOMPILING)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    message(FATAL_ERROR "a cross build for ${CMAKE_SYSTEM_NAME} has no way here to run its "
                        "programs; only Windows builds are run, under Wine")
  endif()
  find_program(WINE wine)
  if(NOT WINE)
    message(FATAL_ERROR "wine not found: the Windows programs cannot be tested "
                        "(install the Debian packages wine and wine64)")
  endif()
  set(uses_wine TRUE)
  set(wine_script ${CMAKE_CURRENT_LIST_DIR}/wine.sh)
  set(target_emulator sh ${wine_script} ${CMAKE_BINARY_DIR} run)
  add_test(NAME wine/start COMMAND sh ${wine_script} ${CMAKE_BINARY_DIR} start)
  add_test(NAME wine/stop COMMAND sh ${wine_script} ${CMAKE_BINARY_DIR} stop)
  set_tests_properties(wine/start PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(wine/stop PROPERTIES FIXTURES_CLEANUP wine)
endif()
if(WIN32)
  set(target_line_end CRLF)
endif()

# Memory is held through the address space, but for AddressSanitizer, whose
# shadow memory needs a large one and which has a limit of its own, and for
# Wine, which a limit of 512 MiB breaks.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "-fsanitize=[^ ]*address" OR
   check_uses_address)
  set(memory_mode asan)
elseif(uses_wine)
  set(memory_mode none)
  message(STATUS "Wine: runs are held to ${limit_run_seconds} s and ${limit_output_mib} MiB "
                 "of output, but not to a memory limit, and not confined: a program could "
                 "write by absolute path, read any file, reach the network and leave a "
                 "process behind")
else()
  set(memory_mode address-space)
endif()

# A check runs code that nobody here wrote: where bubblewrap works, each run
# is confined. The probe runs it once, as a check would, and once for a class.
get_property(confine GLOBAL PROPERTY confine)
if(confine)
  # Probed already, for another student of the class.
elseif(NOT DEFINED PROGRAMS_DIR OR uses_wine)
  # Wine keeps its server and prefix where a confined run could not reach
  # them: under Wine runs are not confined, as the notice on Wine says.
  set(confine none)
else()
  set(confine none)
  find_program(BWRAP bwrap)
  string(CONCAT unconfined "writes by absolute path, reads of any file, the network and "
                "processes that outlive a run are not stopped")
  if(BWRAP)
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_bounded.sh --confine ${BWRAP} -- true
                    RESULT_VARIABLE probe OUTPUT_QUIET ERROR_VARIABLE probe_said)
    if(probe EQUAL 0)
      set(confine ${BWRAP})
      message(STATUS "check: each run is confined with bubblewrap: it sees the files read-only, "
                     "has no network and leaves no process behind")
    else()
      string(STRIP "${probe_said}" probe_said)
      message(STATUS "check: bubblewrap cannot confine a run here (${probe_said}), so ${unconfined}")
    endif()
  else()
    message(STATUS "check: runs are not confined, so ${unconfined} (install the Debian "
                   "package bubblewrap to confine them)")
  endif()
  set_property(GLOBAL PROPERTY confine ${confine})
endif()

# In a class, a student's run sees neither the other students' folders nor
# the class's build, but for its own program.
set(confine_options "")
if(NOT confine STREQUAL "none")
  set(confine_options --confine ${confine})
  if(DEFINED SUBMISSIONS_DIR)
    list(APPEND confine_options --hide ${submissions_dir} --hide ${CMAKE_BINARY_DIR})
  endif()
endif()
# The limits that this system can set on a run, each tried once on a
# program that does nothing: an address-space limit is not on every system.
get_property(run_limits GLOBAL PROPERTY run_limits)
if(NOT run_limits)
  set(run_limits "")
  foreach(limit "--file-mib;${limit_output_mib}" "--cpu-seconds;${limit_run_seconds}"
                "--memory;address-space;${limit_memory_mib}")
    execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_bounded.sh ${limit} -- true
                    RESULT_VARIABLE works OUTPUT_QUIET ERROR_QUIET)
    list(GET limit 0 option)
    if(works EQUAL 0)
      list(APPEND run_limits ${option})
    else()
      message(STATUS "this system cannot hold a run with ${option}: that limit does not apply")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY run_limits "${run_limits};probed")
endif()
if(memory_mode STREQUAL "address-space" AND NOT "--memory" IN_LIST run_limits)
  set(memory_mode none)
endif()

function(bounded_launcher scratch result)
  set(start --start ${scratch})
  if(confine_options)
    set(start "")
  endif()
  set(limits --memory ${memory_mode} ${limit_memory_mib})
  if("--file-mib" IN_LIST run_limits)
    list(APPEND limits --file-mib ${limit_output_mib})
  endif()
  if("--cpu-seconds" IN_LIST run_limits)
    list(APPEND limits --cpu-seconds ${limit_run_seconds})
  endif()
  set(${result} bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_bounded.sh ${limits}
      --scratch-mib ${limit_scratch_mib} ${start} ${confine_options} -- PARENT_SCOPE)
endfunction()

# The file of a program that a test runs. A check compiles its own.
function(program_file program result)
  if(DEFINED PROGRAMS_DIR)
    set(${result}
        ${CMAKE_CURRENT_BINARY_DIR}/programs/${program}/${program}${CMAKE_EXECUTABLE_SUFFIX}
        PARENT_SCOPE)
  else()
    set(${result} $<TARGET_FILE:${program}> PARENT_SCOPE)
  endif()
endfunction()

# Under Wine a test needs the Wine server; in a check it needs the program
# built first. The test's own time is a backstop past the run's limit.
function(runs_program test program)
  math(EXPR backstop "${limit_run_seconds} * 3")
  set_tests_properties(${test} PROPERTIES TIMEOUT ${backstop})
  if(uses_wine)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
  if(DEFINED PROGRAMS_DIR)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${test_prefix}${program}_built)
  endif()
endfunction()
