list(APPEND QUENVAR_PORTABLE_SOURCES
  hooks/prologue.cpp
  hooks/hook_table.cpp
  hooks/frame_work_table.cpp
  hooks/deferring_layers.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  hooks/installer_win32.cpp)
