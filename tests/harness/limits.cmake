# The limits of every run of a program in a test, and of every compile in a
# check, written once. They are far above what the listings need (their
# largest output is under 2 KB, and each ends in well under a second); the
# README's check section gives them, and a docs test holds the two equal.
set(limit_run_seconds 10)
set(limit_output_mib 1) # for standard output and for standard error, each
set(limit_memory_mib 512)
set(limit_compile_seconds 120)
set(limit_compile_memory_mib 2048)
set(limit_compile_file_mib 256) # for each file a compile writes
# A sandbox's /tmp and /dev/shm, where a confined program may write.
set(limit_scratch_mib 16)
