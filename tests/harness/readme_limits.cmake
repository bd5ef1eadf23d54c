cmake_minimum_required(VERSION 3.25...3.31)
# Fails unless README gives the limits of a run and of a compile as the
# runner's LIMITS file sets them, in the sentences that say them to a learner.
file(READ "${LIMITS}" limits)
foreach(limit run_seconds run_output_mib run_memory_mib compile_seconds compile_memory_mib)
  string(JSON limit_${limit} GET "${limits}" ${limit})
endforeach()
file(READ "${README}" text)
string(REGEX REPLACE "[ \n]+" " " text "${text}")
set(sentences
    "at most ${limit_run_seconds} s, ${limit_run_output_mib} MiB written to standard output and ${limit_run_output_mib} MiB to standard error, and ${limit_run_memory_mib} MiB of memory"
    "\"stopped: it wrote more than ${limit_run_output_mib} MiB to standard output (a loop that never ends?)\""
    "Each compile is held to ${limit_compile_seconds} s and ${limit_compile_memory_mib} MiB")
foreach(sentence IN LISTS sentences)
  string(FIND "${text}" "${sentence}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${README} does not say, as limits.json has it:\n  ${sentence}")
  endif()
endforeach()
message("the README gives the limits that limits.json sets")
