cmake_minimum_required(VERSION 3.25...3.31)
# Runs PROGRAM (through LAUNCHER and EMULATOR, commands, if set) on the
# standard input in INPUT, a file, with the arguments that follow "--", within
# the limits that LAUNCHER sets, and fails unless it ends within them, exits
# with status 0, writes nothing to standard error and writes to standard
# output exactly the bytes of EXPECTED, with line ends as LINE_END says. What
# it wrote is kept in ACTUAL.
#
# With UPDATE_GOLDEN=1 in the environment, a case marked UPDATABLE that
# differs only in its standard output has EXPECTED rewritten instead, for
# review with git diff. Nothing else ever writes into the source tree.

include(${CMAKE_CURRENT_LIST_DIR}/text.cmake)

# The program's arguments are those given to this script after "--".
arguments_after_dashes(arguments)

get_filename_component(actual_dir "${ACTUAL}" DIRECTORY)
file(MAKE_DIRECTORY "${actual_dir}")
# LAUNCHER holds the run to the limits of limits.cmake but for its time, held
# here. Both outputs go to files, which it cuts just past their limit, and no
# more than a few KB of either is read back.
include(${CMAKE_CURRENT_LIST_DIR}/limits.cmake)
execute_process(COMMAND ${LAUNCHER} ${EMULATOR} "${PROGRAM}" ${arguments}
                INPUT_FILE "${INPUT}"
                OUTPUT_FILE "${ACTUAL}"
                ERROR_FILE "${ACTUAL}.stderr"
                RESULT_VARIABLE status
                TIMEOUT ${limit_run_seconds})
set(shown_bytes 4096)
file(SIZE "${ACTUAL}" output_size)
file(SIZE "${ACTUAL}.stderr" errors_size)
file(READ "${ACTUAL}.stderr" errors LIMIT 65536)
math(EXPR output_limit "${limit_output_mib} * 1024 * 1024")

# Which limit stopped the run is told by what it wrote, not by how it ended:
# a program may ignore the signal that a full file sends.
set(stopped "")
set(trapped FALSE)
if(output_size GREATER output_limit)
  set(stopped "it wrote more than ${limit_output_mib} MiB to standard output (a loop that never ends?)")
elseif(errors_size GREATER output_limit)
  set(stopped "it wrote more than ${limit_output_mib} MiB to standard error (a loop that never ends?)")
elseif(errors MATCHES "hard rss limit exhausted|std::bad_alloc")
  set(stopped "it used more than the ${limit_memory_mib} MiB of memory that a run may have")
elseif(TRAPS AND status MATCHES "^(Illegal instruction|132|29|3221225501|-1073741795)$")
  # Trap mode stops the program with an illegal instruction: a signal on
  # Linux and macOS (132 once bubblewrap passes it on), an exception status
  # on Windows, 29 under Wine, whose debugger writes a crash dump.
  set(stopped "the program stopped on undefined behaviour, such as a signed overflow; built in trap mode, it does not say where")
  set(trapped TRUE)
elseif(status MATCHES "timeout|CPU time limit")
  set(stopped "it ran for more than ${limit_run_seconds} s (a loop that never ends, or a read that waits for input that never comes?)")
endif()

# What a failed case says starts with the line of cases.txt, HOLDS, that
# says what the case holds a program to.
set(said FALSE)
function(say text)
  if(NOT said AND NOT HOLDS STREQUAL "")
    message("case: ${HOLDS}")
  endif()
  set(said TRUE PARENT_SCOPE)
  message("${text}")
endfunction()

set(failed FALSE)
if(stopped)
  say("stopped: ${stopped}")
  set(failed TRUE)
elseif(NOT status STREQUAL "0")
  say("exit status: ${status} (expected 0)")
  set(failed TRUE)
endif()
# Of a sanitizer's report, the frames in the standard library and the dump of
# shadow memory say nothing a learner can act on: only the frames of the
# program's own source, in SOURCE_DIR, are kept.
function(shorten_report text result)
  set(kept "")
  set(left_out 0)
  set(in_dump FALSE)
  while(NOT text STREQUAL "")
    take_line(text line)
    if(line MATCHES "^Shadow bytes around the buggy address")
      set(in_dump TRUE)
    elseif(in_dump AND NOT line MATCHES "^(  |=>)0x")
      set(in_dump FALSE)
    endif()
    # ASan's hint that it may be wrong holds for no program here.
    if(line MATCHES "^HINT: this may be a false positive" OR
       line MATCHES "^ +\\(longjmp and C\\+\\+ exceptions")
      math(EXPR left_out "${left_out} + 1")
      continue()
    endif()
    # The folder is searched for as text: a name such as "Bo (2)" is no
    # regular expression.
    string(FIND "${line}" "${SOURCE_DIR}/" in_source)
    if(in_dump OR (line MATCHES "^ +#[0-9]+ 0x[0-9a-f]+ " AND
                   (SOURCE_DIR STREQUAL "" OR in_source EQUAL -1)))
      math(EXPR left_out "${left_out} + 1")
      continue()
    endif()
    string(APPEND kept "${line}\n")
  endwhile()
  if(left_out GREATER 0)
    string(APPEND kept "(${left_out} lines of the standard library's frames and of shadow "
                       "memory left out)\n")
  endif()
  set(${result} "${kept}" PARENT_SCOPE)
endfunction()

if(trapped AND NOT errors_size EQUAL 0)
  say("what it wrote to standard error, ${errors_size} bytes (a crash dump under Wine), is in ${ACTUAL}.stderr")
  set(errors_size 0)
endif()
if(NOT errors_size EQUAL 0)
  if(errors MATCHES "(Sanitizer|runtime error)")
    shorten_report("${errors}" errors)
  endif()
  string(LENGTH "${errors}" errors_length)
  if(errors_length GREATER shown_bytes)
    string(SUBSTRING "${errors}" 0 ${shown_bytes} errors)
    string(APPEND errors "\n... and more: ${errors_size} bytes in all, in ${ACTUAL}.stderr")
  endif()
  say("standard error, expected empty:\n${errors}")
  if(errors MATCHES "stack-buffer-overflow[^\n]*\nREAD of size" AND errors MATCHES "in (__interceptor_)?strlen")
    string(CONCAT note "the program read past the end of a variable while looking for the end "
           "of a text: a char array printed that holds no terminating null (such as a name "
           "that nothing set: the check fills it with a pattern that has none), or an "
           "element past the end of an array")
    say("${note}")
  endif()
  if(errors MATCHES "AddressSanitizer:DEADLYSIGNAL|stack smashing detected")
    string(CONCAT note "the program crashed on memory that something had overwritten. A "
           "common cause: a read into a char array with no bound (std::cin >> name without "
           "std::setw(sizeof name)), which writes a long word past the end of the array")
    say("${note}")
  endif()
  set(failed TRUE)
endif()

# The program ends each line with LINE_END: LF, or CRLF for a Windows program,
# whose C runtime writes each line end as CR LF. What it is compared with is
# EXPECTED with its line ends written so, byte for byte either way; EXPECTED
# itself always has plain line ends.
if(LINE_END STREQUAL "CRLF")
  set(line_end "\r\n")
  set(compared "${ACTUAL}.expected")
  set(compared_label "expected, with CR LF line ends")
else()
  set(line_end "\n")
  set(compared "${EXPECTED}")
  set(compared_label "expected")
endif()

function(same_output result)
  if(NOT compared STREQUAL EXPECTED)
    file(READ "${EXPECTED}" text)
    string(REPLACE "\n" "${line_end}" text "${text}")
    file(WRITE "${compared}" "${text}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${compared}" "${ACTUAL}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(differs EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

same_output(same)
if(NOT same AND NOT failed AND UPDATABLE AND "$ENV{UPDATE_GOLDEN}" STREQUAL "1")
  if(line_end STREQUAL "\n")
    file(COPY_FILE "${ACTUAL}" "${EXPECTED}")
  else()
    # file(READ) takes each CR LF as a plain line end.
    file(READ "${ACTUAL}" text)
    file(WRITE "${EXPECTED}" "${text}")
  endif()
  same_output(same)
  if(same)
    message("rewrote ${EXPECTED} from what the program wrote")
  endif()
endif()

if(NOT same)
  say("standard output differs from ${EXPECTED}:")
  execute_process(COMMAND diff -u --label "${compared_label}" --label "actual" "${compared}"
                          "${ACTUAL}"
                  OUTPUT_FILE "${ACTUAL}.diff")
  file(SIZE "${ACTUAL}.diff" diff_size)
  file(READ "${ACTUAL}.diff" differences LIMIT ${shown_bytes})
  if(diff_size GREATER shown_bytes)
    string(APPEND differences "\n... and more: ${diff_size} bytes of differences in all, "
                              "in ${ACTUAL}.diff")
  endif()
  # A line of many hundred bytes says no more than its start does.
  set(cut "")
  while(NOT differences STREQUAL "")
    take_line(differences line)
    string(LENGTH "${line}" line_length)
    if(line_length GREATER 500)
      string(SUBSTRING "${line}" 0 400 line)
      math(EXPR rest "${line_length} - 400")
      string(APPEND line "... (${rest} bytes more on this line)")
    endif()
    string(APPEND cut "${line}\n")
  endwhile()
  set(differences "${cut}")
  # A check fills each local variable with a pattern before the program sets
  # it: every byte 0xFE with GCC, so that an int reads -16843010. Such bytes,
  # which are not text, are shown as "?".
  string(ASCII 254 pattern_byte)
  string(FIND "${differences}" "${pattern_byte}" pattern_at)
  string(REPLACE "${pattern_byte}" "?" differences "${differences}")
  say("${differences}")
  if(NOT pattern_at EQUAL -1 OR differences MATCHES "\n[+][^\n]*-16843010")
    string(CONCAT note "the program printed the pattern that the check fills a variable with "
           "before the program sets it (bytes 0xFE, shown as ?, or the int -16843010): it "
           "printed a field that nothing had set")
    say("${note}")
  endif()
  # A line end is easy to miss in a diff; say so when it is all that differs.
  # The bytes are compared as hex digits, since file(READ) would drop a CR.
  file(SIZE "${compared}" compared_size)
  math(EXPR nearly_the_size "${compared_size} + 2")
  if(output_size LESS_EQUAL nearly_the_size)
    file(READ "${compared}" expected HEX)
    file(READ "${EXPECTED}" plain_expected HEX)
    file(READ "${ACTUAL}" actual HEX)
    string(HEX "${line_end}" line_end)
    if("${expected}${line_end}" STREQUAL "${actual}")
      say("the only difference: the program ends with a line end that is not expected")
    elseif("${actual}${line_end}" STREQUAL "${expected}")
      say("the only difference: a line end expected at the very end is missing")
    elseif(NOT expected STREQUAL plain_expected AND plain_expected STREQUAL actual)
      say("the only difference: the program ends its lines with LF, not CR LF")
    endif()
  endif()
  set(failed TRUE)
endif()

# A failed case ends with the line "case failed", which fails its test: a
# script run by cmake -P cannot exit non-zero without a CMake error of its own.
if(failed)
  say("case failed")
endif()
