list(APPEND QUENVAR_PORTABLE_SOURCES
  host/host_config.cpp
  host/doorstop_parse.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  host/run_state_win32.cpp
  host/lifecycle_win32.cpp
  host/init_thread_win32.cpp
  host/environment_win32.cpp
  host/resolve_and_install_win32.cpp)
