# Managed-runtime bridge: the IL2CPP export table, lookups and reflection.
list(APPEND QUENVAR_PORTABLE_SOURCES
  il2cpp/text_match.cpp
  il2cpp/method_slots.cpp
  il2cpp/il2cpp_api.cpp
  il2cpp/reflection.cpp)
list(APPEND QUENVAR_WIN32_SOURCES
  il2cpp/il2cpp_win32.cpp)
# The memory query answered from /proc, so the native build links.
list(APPEND QUENVAR_NATIVE_SOURCES
  il2cpp/memory_posix.cpp)
