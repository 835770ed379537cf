list(APPEND QUENVAR_PORTABLE_SOURCES
  host/host_config.cpp
  host/doorstop_parse.cpp
  host/crash_line.cpp
  host/session_record.cpp
  host/crash_guard.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  host/run_state_win32.cpp
  host/lifecycle_win32.cpp
  host/init_thread_win32.cpp
  host/environment_win32.cpp
  host/resolve_and_install_win32.cpp
  host/crash_attribution_win32.cpp
  host/crash_filter_win32.cpp
  host/session_file_win32.cpp
  host/crash_session_win32.cpp)
