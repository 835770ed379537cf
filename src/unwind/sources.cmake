# Calls through frames that see every exception, also the ones this
# toolchain's unwinder does not treat as its own: clean-up of thread state
# when an exception leaves a call into the game or the host, and a catch for
# work that must not raise while an exception is already unwinding. The log
# (the host's callback) and the Layers (the game's methods) both use them, so
# they live on the lowest floor. SEH frames on Windows, C++ natively.
list(APPEND QUENVAR_WIN32_SOURCES
  unwind/unwind_cleanup_win64.S
  unwind/unwind_cleanup_win32.cpp
  unwind/catch_frame_win64.S
  unwind/catch_frame_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES
  unwind/unwind_cleanup_posix.cpp
  unwind/catch_frame_posix.cpp)
