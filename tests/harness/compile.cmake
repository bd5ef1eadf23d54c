cmake_minimum_required(VERSION 3.25...3.31)
# Compiles SOURCE into PROGRAM with the command COMPILE, run through the
# launcher that follows "--", which holds it to the compile limits of
# limits.cmake but for its time, held here. Prints what the compiler said, a
# few KB of it at most, and fails unless it compiled.
include(${CMAKE_CURRENT_LIST_DIR}/limits.cmake)
set(launcher "")
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    list(APPEND launcher "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()

get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
set(messages_file "${program_dir}.messages")
get_filename_component(programs_dir "${program_dir}" DIRECTORY)
file(MAKE_DIRECTORY "${programs_dir}")
execute_process(COMMAND ${launcher} ${COMPILE} "${SOURCE}" -o "${PROGRAM}"
                INPUT_FILE /dev/null
                OUTPUT_FILE "${messages_file}"
                ERROR_FILE "${messages_file}"
                RESULT_VARIABLE status
                TIMEOUT ${limit_compile_seconds})
set(shown_bytes 8192)
file(SIZE "${messages_file}" size)
file(READ "${messages_file}" messages LIMIT ${shown_bytes})
if(size GREATER shown_bytes)
  string(APPEND messages "\n... and more: ${size} bytes of messages in all, in ${messages_file}")
endif()
if(NOT messages STREQUAL "")
  message("${messages}")
endif()

if(status MATCHES "timeout")
  message(FATAL_ERROR "stopped: the compile took more than ${limit_compile_seconds} s")
elseif(messages MATCHES "out of memory allocating|virtual memory exhausted|std::bad_alloc")
  message(FATAL_ERROR "stopped: the compile used more than ${limit_compile_memory_mib} MiB of memory")
elseif(NOT status STREQUAL "0" OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "${SOURCE} does not compile")
endif()
