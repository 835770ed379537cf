# The frame monitor with the statistics: what every Layer uses.
list(APPEND QUENVAR_PORTABLE_SOURCES
  frame/patch_stats.cpp
  frame/frame_state.cpp
  frame/frame_monitor.cpp
  frame/frame_histogram.cpp
  frame/ab_test.cpp
  frame/update_presence.cpp)
# The real clocks. Native builds get a monotonic clock; the frame-monitor
# tests define their own, which the linker then prefers over the archive.
list(APPEND QUENVAR_WIN32_SOURCES
  frame/clock_win32.cpp
  frame/thread_end_win32.cpp
  frame/update_presence_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES frame/clock_posix.cpp frame/clock_check_posix.cpp frame/thread_end_posix.cpp
  frame/update_presence_posix.cpp)
