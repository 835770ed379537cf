# Managed-runtime bridge: the IL2CPP export table, lookups and reflection.
list(APPEND QUENVAR_PORTABLE_SOURCES
  il2cpp/text_match.cpp
  il2cpp/il2cpp_api.cpp
  il2cpp/reflection.cpp)
if(QUENVAR_WIN64)
  list(APPEND QUENVAR_WIN32_SOURCES il2cpp/il2cpp_win32.cpp)
else()
  # The native build answers the memory query from /proc so that the
  # portable library links on its own.
  list(APPEND QUENVAR_PORTABLE_SOURCES il2cpp/memory_posix.cpp)
endif()
