# Runs StandinGame.exe without the patch: it loads the stand-in module, opens
# the engine's window headless, loads the empty module later and runs scripted
# frames through InputManager.Update's method record.
execute_process(
  COMMAND ${EMULATOR} ${GAME} --window --extra-module=${EXTRA} --extra-delay-ms=200 --frames=5
          "--script=sync_transforms; 2*raycast; @3 set_visible 0; mouse 1 2; input_system_update"
          --print-calls
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "StandinGame.exe exited with ${rc}: ${err}")
endif()
foreach(expected
    "WINDOW ok" "EXTRA ok" "FRAMES 5"
    "CALLS InputManager.Update() 5"
    "CALLS Physics.SyncTransforms() 5"
    "CALLS Physics.RaycastNonAlloc(Ray,RaycastHit[],float,int) 10"
    "CALLS Cursor.set_visible(bool) 1"
    "CALLS InputManager.OnInputSystemEvent(InputEvent&,InputDevice) 5")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing: ${expected}")
  endif()
endforeach()
