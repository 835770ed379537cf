list(APPEND QUENVAR_PORTABLE_SOURCES
  config/settings.cpp
  config/config_parse.cpp
  config/normalize.cpp
  config/text_encoding.cpp
  config/paths.cpp
  config/log.cpp
  config/host_callback.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  config/config_file_win32.cpp
  config/log_platform_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES
  config/log_platform_posix.cpp)
# Calls through frames that see every exception, also the ones this
# toolchain's unwinder does not treat as its own: clean-up of thread state
# when an exception leaves a call into the game or the host, and a catch for
# work that must not raise while an exception is already unwinding. The log
# (the host's callback) and the Layers (the game's methods) both use them, so
# they live in the lowest unit. SEH frames on Windows, C++ natively.
list(APPEND QUENVAR_WIN32_SOURCES
  config/unwind_cleanup_win64.S
  config/unwind_cleanup_win32.cpp
  config/catch_frame_win64.S
  config/catch_frame_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES
  config/unwind_cleanup_posix.cpp
  config/catch_frame_posix.cpp)
