# Helpers for the harness's scripts, which take text line by line and their
# arguments after "--". Text is taken with string(FIND), never split into a
# CMake list: the brackets and semicolons in it would change how a list splits.

# Takes the first line off the variable named text into the one named line.
# A macro, so that it sets both in the caller: it also sets take_line_at.
macro(take_line text line)
  string(FIND "${${text}}" "\n" take_line_at)
  if(take_line_at EQUAL -1)
    set(${line} "${${text}}")
    set(${text} "")
  else()
    string(SUBSTRING "${${text}}" 0 ${take_line_at} ${line})
    math(EXPR take_line_at "${take_line_at} + 1")
    string(SUBSTRING "${${text}}" ${take_line_at} -1 ${text})
  endif()
endmacro()

# Sets the variable named result to the arguments that a script run with
# cmake -P was given after "--".
function(arguments_after_dashes result)
  set(arguments "")
  set(after_dashes FALSE)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(after_dashes)
      list(APPEND arguments "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
      set(after_dashes TRUE)
    endif()
  endforeach()
  set(${result} "${arguments}" PARENT_SCOPE)
endfunction()
