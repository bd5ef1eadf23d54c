# The students of a class. SUBMISSIONS_DIR holds one folder for each student,
# named as the student is to be named in the results, laid out as a
# PROGRAMS_DIR. Each student gets a number, by which the tests and the build
# folders go, since a name may hold what CMake's targets, lists and globs
# cannot. A name that no result can carry is refused, with a sentence naming
# the folder, and the rest of the class is still checked. Sets class_numbers,
# and class_dir_NUMBER to each student's folder, and writes the numbers with
# the names and the refusals to class_students.cmake in the build folder, for
# class.cmake.
get_filename_component(submissions_dir "${SUBMISSIONS_DIR}" ABSOLUTE BASE_DIR
                       "${CMAKE_SOURCE_DIR}")
if(NOT IS_DIRECTORY "${submissions_dir}")
  message(FATAL_ERROR "SUBMISSIONS_DIR is ${submissions_dir}, which is not a folder.")
endif()

# The bytes that no result can carry: control characters.
set(control_bytes "")
foreach(code RANGE 1 31)
  string(ASCII ${code} byte)
  string(APPEND control_bytes "${byte}")
endforeach()
string(ASCII 127 byte)
string(APPEND control_bytes "${byte}")

# Whether text is UTF-8: checked on its bytes written as hex digits.
function(is_utf8 text result)
  string(HEX "${text}" hex)
  set(ascii "[0-7][0-9a-f]")
  set(follow "[89ab][0-9a-f]")
  string(REGEX REPLACE "(${ascii}|(c[2-9a-f]|d[0-9a-f])${follow}|e[0-9a-f]${follow}${follow}|f[0-4]${follow}${follow}${follow})" "" rest "${hex}")
  if(rest STREQUAL "")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A bracket argument whose closing bracket appears nowhere in text.
function(bracketed text result)
  set(level "")
  while(TRUE)
    string(FIND "${text}]" "]${level}]" clash)
    if(clash EQUAL -1)
      break()
    endif()
    string(APPEND level "=")
  endwhile()
  set(${result} "[${level}[${text}]${level}]" PARENT_SCOPE)
endfunction()

string(REPLACE "[" "[[]" glob_dir "${submissions_dir}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${submissions_dir}" "${glob_dir}/*")
list(SORT entries)
set(class_numbers "")
set(refused "")
set(students_file "${CMAKE_BINARY_DIR}/class_students.cmake")
file(WRITE "${students_file}" "set(class_numbers)\nset(class_refused)\n")
set(count 0)
foreach(entry IN LISTS entries)
  # A name with a ";" comes out of the glob in pieces, none of them a folder.
  if(NOT EXISTS "${submissions_dir}/${entry}")
    list(APPEND refused "a folder whose name holds a semicolon, which a CMake list cannot carry (\"${entry}\" is a part of it)")
    continue()
  elseif(NOT IS_DIRECTORY "${submissions_dir}/${entry}")
    continue()
  endif()
  string(REGEX MATCH "[${control_bytes}]" control "${entry}")
  is_utf8("${entry}" utf8)
  if(control OR NOT utf8)
    string(MAKE_C_IDENTIFIER "${entry}" shown)
    list(APPEND refused "the folder ${shown} (so written here): its name holds a control character or bytes that are not UTF-8")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  set(number "00${count}")
  string(LENGTH "${number}" length)
  math(EXPR from "${length} - 3")
  string(SUBSTRING "${number}" ${from} 3 number)
  list(APPEND class_numbers ${number})
  set(class_dir_${number} "${submissions_dir}/${entry}")
  bracketed("${entry}" name)
  file(APPEND "${students_file}" "list(APPEND class_numbers ${number})\n"
                                 "set(class_name_${number} ${name})\n")
endforeach()
foreach(sentence IN LISTS refused)
  bracketed("${sentence}" sentence)
  file(APPEND "${students_file}" "list(APPEND class_refused ${sentence})\n")
endforeach()
bracketed("${submissions_dir}" shown_dir)
file(APPEND "${students_file}" "set(class_submissions_dir ${shown_dir})\n"
                               "set(class_programs ${programs})\n")
