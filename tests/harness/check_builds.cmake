# The builds of a check. Each program found in PROGRAMS_DIR is compiled by a
# test of its own, all of them at once, each within the compile limits of
# limits.cmake and, where the check confines its runs, seeing only the
# system's folders and the program's own. Its compiler messages are that
# test's output, and the program's cases run only once it has compiled (see
# runs_program).
if(NOT DEFINED PROGRAMS_DIR)
  return()
endif()
include(CheckCXXCompilerFlag)
set(CMAKE_REQUIRED_QUIET TRUE)
# Clang takes GCC's -fmax-errors and only warns that it does nothing.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  check_cxx_compiler_flag(-ferror-limit=10 has_error_limit)
else()
  check_cxx_compiler_flag(-fmax-errors=10 has_max_errors)
endif()
check_cxx_compiler_flag(-fdiagnostics-color=never has_no_colour)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
separate_arguments(compile UNIX_COMMAND
                   "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")
list(PREPEND compile ${CMAKE_CXX_COMPILER} ${CMAKE_CXX17_STANDARD_COMPILE_OPTION})
list(APPEND compile ${check_flags})
if(has_max_errors)
  list(APPEND compile -fmax-errors=10)
elseif(has_error_limit)
  list(APPEND compile -ferror-limit=10)
endif()
if(has_no_colour)
  list(APPEND compile -fdiagnostics-color=never)
endif()

set(system_only "")
if(confine_options)
  set(system_only --system-only)
endif()
foreach(program IN LISTS tested_programs)
  program_file(${program} file)
  get_filename_component(output_dir ${file} DIRECTORY)
  set(source_dir ${programs_dir}/${program})
  add_test(NAME ${test_prefix}${program}/compiles
           COMMAND ${CMAKE_COMMAND} "-DCOMPILE=${compile}" -DSOURCE=${source_dir}/main.cpp
                   -DPROGRAM=${file}
                   -P ${CMAKE_CURRENT_LIST_DIR}/compile.cmake --
                   bash ${CMAKE_CURRENT_LIST_DIR}/run_bounded.sh
                   --file-mib ${limit_compile_file_mib}
                   --memory address-space ${limit_compile_memory_mib}
                   --cpu-seconds ${limit_compile_seconds}
                   --start ${output_dir} ${confine_options} ${system_only} --read ${source_dir} --)
  math(EXPR backstop "${limit_compile_seconds} + 30")
  set_tests_properties(${test_prefix}${program}/compiles PROPERTIES
                       FAIL_REGULAR_EXPRESSION "(^|\n)compile failed\n"
                       FIXTURES_SETUP ${test_prefix}${program}_built
                       TIMEOUT ${backstop}
                       LABELS build)
endforeach()
