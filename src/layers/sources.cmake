# Optimization layers, one file each.
list(APPEND QUENVAR_PORTABLE_SOURCES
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
  layers/audio_reaper.cpp)
