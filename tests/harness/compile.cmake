cmake_minimum_required(VERSION 3.25...3.31)
# Compiles SOURCE into PROGRAM with the command COMPILE, run through the
# launcher that follows "--", which holds it to the compile limits of
# limits.cmake but for its time, held here. Prints what the compiler said, a
# few KB of it at most, and fails unless it compiled.
include(${CMAKE_CURRENT_LIST_DIR}/limits.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/text.cmake)
arguments_after_dashes(launcher)

get_filename_component(program_dir "${PROGRAM}" DIRECTORY)
set(messages_file "${program_dir}.messages")
get_filename_component(programs_dir "${program_dir}" DIRECTORY)
file(MAKE_DIRECTORY "${programs_dir}")

# A program built from the same source with the same command is up to date:
# what the compiler said of it then is said again.
file(SHA256 "${SOURCE}" source_hash)
string(SHA256 command_hash "${COMPILE};${launcher}")
set(stamp "${source_hash} ${command_hash}")
set(stamp_file "${program_dir}.stamp")
if(EXISTS "${PROGRAM}" AND EXISTS "${stamp_file}" AND EXISTS "${messages_file}")
  file(READ "${stamp_file}" built)
  if(built STREQUAL stamp)
    file(READ "${messages_file}" messages LIMIT 8192)
    if(NOT messages STREQUAL "")
      message("${messages}")
    endif()
    return()
  endif()
endif()
file(REMOVE "${stamp_file}")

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

# A failed compile ends with the line "compile failed", which fails its test.
if(status MATCHES "timeout")
  message("stopped: the compile took more than ${limit_compile_seconds} s\ncompile failed")
elseif(messages MATCHES "out of memory allocating|virtual memory exhausted|std::bad_alloc")
  message("stopped: the compile used more than ${limit_compile_memory_mib} MiB of memory\n"
          "compile failed")
elseif(NOT status STREQUAL "0" OR NOT EXISTS "${PROGRAM}")
  message("compile failed")
else()
  file(WRITE "${stamp_file}" "${stamp}")
endif()
