list(APPEND QUENVAR_PORTABLE_SOURCES
  config/settings.cpp
  config/config_parse.cpp
  config/normalize.cpp
  config/text_encoding.cpp
  config/paths.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  config/config_file_win32.cpp)
