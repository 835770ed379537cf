list(APPEND QUENVAR_PORTABLE_SOURCES
  hooks/slots.cpp
  hooks/prologue.cpp
  hooks/hook_table.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  hooks/installer_win32.cpp)
