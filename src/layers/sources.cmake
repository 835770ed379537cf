# Optimization layers: the frame monitor with the statistics, and the Layers.
list(APPEND QUENVAR_PORTABLE_SOURCES
  layers/patch_stats.cpp
  layers/frame_state.cpp
  layers/frame_monitor.cpp
  layers/frame_histogram.cpp
  layers/ab_test.cpp
  layers/physics_skip.cpp
  layers/cursor_spam.cpp
  layers/display_cache.cpp
  layers/fmod_dsp.cpp
  layers/rt_leak_reaper.cpp
  layers/vfx_rt_scale.cpp
  layers/video_cap.cpp
  layers/menu_mouse.cpp
  layers/visual_batch.cpp
  layers/keyword_thrash.cpp
  layers/update_presence.cpp
  layers/audio_reaper.cpp)
# The real clocks. Native builds get a monotonic clock; the frame-monitor
# tests define their own, which the linker then prefers over the archive.
list(APPEND QUENVAR_WIN32_SOURCES
  layers/clock_win32.cpp
  layers/thread_end_win32.cpp
  layers/update_presence_win32.cpp)
list(APPEND QUENVAR_NATIVE_SOURCES layers/clock_posix.cpp layers/thread_end_posix.cpp layers/update_presence_posix.cpp)
