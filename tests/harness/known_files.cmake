# Known files: no file under tests/ is passed over unseen. Directly under
# tests/ only this file's CMakeLists.txt, the harness, the known-bad and the
# hostile versions, and one folder per program; in a program's folder only
# case files, each input with its expected output beside it; in each version
# its report. Names that begin with "." (an editor's swap or lock files, or the
# file that keeps an empty folder in git) are left alone everywhere.
set(tests_dir ${CMAKE_CURRENT_SOURCE_DIR})

function(entries_of folder result)
  file(GLOB found CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${tests_dir}
       ${tests_dir}/${folder}*)
  list(FILTER found EXCLUDE REGEX "(^|/)\\.[^/]*$")
  set(${result} ${found} PARENT_SCOPE)
endfunction()

entries_of("" entries)
foreach(entry IN LISTS entries)
  if(entry STREQUAL "CMakeLists.txt" OR entry STREQUAL "harness")
    continue()
  elseif(entry STREQUAL "known_bad" OR entry STREQUAL "hostile")
    entries_of(${entry}/ versions)
    foreach(version IN LISTS versions)
      if(NOT EXISTS ${tests_dir}/${version}/report)
        message(FATAL_ERROR "tests/${version} has no report beside it: say in "
                            "tests/${version}/report what the check must report for it")
      endif()
    endforeach()
  elseif(NOT IS_DIRECTORY ${tests_dir}/${entry})
    message(FATAL_ERROR "tests/${entry}: not a file of the test harness; a case belongs in "
                        "the folder of its program, tests/PROGRAM/")
  elseif(NOT entry IN_LIST programs)
    message(FATAL_ERROR "tests/${entry}/ is named after no program")
  else()
    entries_of(${entry}/ case_files)
    foreach(file IN LISTS case_files)
      if(IS_DIRECTORY ${tests_dir}/${file} OR NOT file MATCHES "\\.(out|in|session)$")
        message(FATAL_ERROR "tests/${file}: not a case file (.out, .in or .session)")
      endif()
      string(REGEX REPLACE "\\.in$" ".out" expected ${file})
      if(NOT EXISTS ${tests_dir}/${expected})
        message(FATAL_ERROR "tests/${file} has no tests/${expected} beside it")
      endif()
    endforeach()
  endif()
endforeach()
