# Optimization layers: the frame monitor with the statistics, and the Layers.
list(APPEND QUENVAR_PORTABLE_SOURCES
  layers/patch_stats.cpp
  layers/frame_monitor.cpp)
# The real clocks; native tests link a fake clock of their own instead.
list(APPEND QUENVAR_WIN32_SOURCES
  layers/clock_win32.cpp)
