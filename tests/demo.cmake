# Runs PROGRAM once on the standard input in INPUT and shows what it writes
# under a heading with its NAME.
execute_process(COMMAND "${PROGRAM}" INPUT_FILE "${INPUT}" OUTPUT_VARIABLE output)

# One program ends no line; strip the last line end so every block ends alike.
string(REGEX REPLACE "\n$" "" output "${output}")
file(RELATIVE_PATH input "${CMAKE_CURRENT_LIST_DIR}/.." "${INPUT}")
if(input MATCHES "^tests/")
  set(heading "== ${NAME}, with the input in ${input} ==")
else()
  set(heading "== ${NAME} ==")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${heading}\n${output}\n")
