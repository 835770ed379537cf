list(APPEND QUENVAR_PORTABLE_SOURCES
  log/log.cpp
  log/host_callback.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  log/log_platform_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES
  log/log_platform_posix.cpp)
