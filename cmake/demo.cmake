# Runs PROGRAM once on the standard input in INPUT and shows what it writes
# under HEADING.
execute_process(COMMAND "${PROGRAM}" INPUT_FILE "${INPUT}" OUTPUT_VARIABLE output)

# One program ends no line; strip the last line end so every block ends alike.
string(REGEX REPLACE "\n$" "" output "${output}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${HEADING}\n${output}\n")
