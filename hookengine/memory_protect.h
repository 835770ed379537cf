// Queries and protection changes of the memory the engine patches.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace hookengine {

// True when `address` lies in committed memory that may be executed.
bool IsExecutableAddress(const void* address);

// True when `address` lies in committed memory.
bool IsCommitted(const void* address);

// How many bytes from `address` (at most `max`) are committed and readable.
size_t ReadableBytes(const void* address, size_t max);

// Makes a byte range writable for the lifetime of the object and restores
// the previous protection afterwards.
class ScopedWritable {
 public:
  ScopedWritable() = default;
  ScopedWritable(const ScopedWritable&) = delete;
  ScopedWritable& operator=(const ScopedWritable&) = delete;
  ScopedWritable(ScopedWritable&& other) noexcept { *this = static_cast<ScopedWritable&&>(other); }
  ScopedWritable& operator=(ScopedWritable&& other) noexcept;
  ~ScopedWritable() { Restore(); }

  bool Open(void* address, size_t size);
  void Restore();

 private:
  void* address_ = nullptr;
  size_t size_ = 0;
  DWORD old_protect_ = 0;
};

}  // namespace hookengine
