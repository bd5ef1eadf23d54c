# The compiler of a check, for the runner: configuring one of the check
# presets builds nothing, and writes toolchain.txt into the build folder, a
# line each of "KEY VALUE", read by runner/toolchain.py. It says which
# compiler builds the programs, with which flags (one "flag" line each), and
# which of the checks the compiler can build, found by compiling and linking a
# probe with each: AddressSanitizer, UndefinedBehaviorSanitizer with its
# messages and in trap mode, and pattern initialisation, whose flags come from
# the preset (one line each, keyed by the check).
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_QUIET TRUE)

function(compiler_builds flags result)
  separate_arguments(options UNIX_COMMAND "${flags}")
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  set(CMAKE_REQUIRED_LINK_OPTIONS ${options})
  check_cxx_source_compiles("int main(int count, char**) { return count + 1 > 0 ? 0 : 1; }"
                            ${result})
  set(${result} ${${result}} PARENT_SCOPE)
endfunction()

# Clang takes GCC's -fmax-errors and only warns that it does nothing.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  check_cxx_compiler_flag(-ferror-limit=10 has_error_limit)
else()
  check_cxx_compiler_flag(-fmax-errors=10 has_max_errors)
endif()
check_cxx_compiler_flag(-fdiagnostics-color=never has_no_colour)

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
separate_arguments(flags UNIX_COMMAND
                   "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}}")
list(PREPEND flags ${CMAKE_CXX17_STANDARD_COMPILE_OPTION})
if(has_max_errors)
  list(APPEND flags -fmax-errors=10)
elseif(has_error_limit)
  list(APPEND flags -ferror-limit=10)
endif()
if(has_no_colour)
  list(APPEND flags -fdiagnostics-color=never)
endif()

set(toolchain ${CMAKE_BINARY_DIR}/toolchain.txt)
file(WRITE ${toolchain} "compiler ${CMAKE_CXX_COMPILER}\n"
                        "compiler_id ${CMAKE_CXX_COMPILER_ID}\n"
                        "compiler_version ${CMAKE_CXX_COMPILER_VERSION}\n"
                        "system ${CMAKE_SYSTEM_NAME}\n"
                        "suffix ${CMAKE_EXECUTABLE_SUFFIX}\n")
foreach(flag IN LISTS flags)
  file(APPEND ${toolchain} "flag ${flag}\n")
endforeach()
foreach(check address undefined undefined_trap pattern)
  string(TOUPPER "CHECK_${check}" variable)
  compiler_builds("${${variable}}" builds_${check})
  if(builds_${check})
    separate_arguments(check_flags UNIX_COMMAND "${${variable}}")
    foreach(flag IN LISTS check_flags)
      file(APPEND ${toolchain} "${check} ${flag}\n")
    endforeach()
  endif()
endforeach()
