# Runs StandinGame.exe under the emulator and checks its exit status and
# output. ARGS and EXPECT are lists separated by "|" (the frame script uses
# ';' itself).
string(REPLACE "|" ";" args "${ARGS}")
string(REPLACE "|" ";" expected_lines "${EXPECT}")
if(NOT DEFINED STATUS)
  set(STATUS 0)
endif()
execute_process(
  COMMAND ${EMULATOR} ${GAME} ${args}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 300)
message("${out}")
if(NOT rc EQUAL STATUS)
  message(FATAL_ERROR "StandinGame.exe exited with ${rc}, expected ${STATUS}: ${err}")
endif()
foreach(expected IN LISTS expected_lines)
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing: ${expected}")
  endif()
endforeach()
