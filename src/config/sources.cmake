list(APPEND QUENVAR_PORTABLE_SOURCES
  config/settings.cpp
  config/config_parse.cpp
  config/text_encoding.cpp
  config/paths.cpp
  config/log.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  config/config_file_win32.cpp
  config/log_platform_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES
  config/log_platform_posix.cpp)
