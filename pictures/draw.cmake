# Draws a picture of each program's objects in memory, as the debug build lays
# them out on this machine, from what gdb reads there. From the project's root:
#
#   cmake -P pictures/draw.cmake
#
# It builds the debug preset first, then writes pictures/PROGRAM.svg; with
# OUT_DIR set it writes them there instead. It needs gdb (Debian package gdb):
# objects.py writes each SVG itself, in a monospace font whose widths it knows.
cmake_minimum_required(VERSION 3.25...3.31)
get_filename_component(root ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT DEFINED OUT_DIR)
  set(OUT_DIR ${CMAKE_CURRENT_LIST_DIR})
endif()
get_filename_component(out_dir "${OUT_DIR}" ABSOLUTE BASE_DIR "${root}")
find_program(GDB gdb REQUIRED)

foreach(step "--preset;debug" "--build;--preset;debug")
  execute_process(COMMAND ${CMAKE_COMMAND} ${step} WORKING_DIRECTORY ${root}
                  OUTPUT_QUIET RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "the debug build failed: run cmake --workflow --preset debug to see why")
  endif()
endforeach()

file(MAKE_DIRECTORY ${out_dir})
execute_process(COMMAND ${CMAKE_COMMAND} -E env BUILD_DIR=${root}/build/debug SOURCE_DIR=${root}
                        OUT_DIR=${out_dir}
                        ${GDB} -nx -batch -x ${CMAKE_CURRENT_LIST_DIR}/objects.py
                RESULT_VARIABLE read ERROR_VARIABLE said OUTPUT_QUIET TIMEOUT 120)
if(NOT read EQUAL 0 OR said MATCHES "Error|Traceback")
  message(FATAL_ERROR "gdb could not read the objects:\n${said}")
endif()
message("drew the pictures in ${out_dir}")
