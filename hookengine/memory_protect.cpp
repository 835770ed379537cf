#include "memory_protect.h"

namespace hookengine {
namespace {

constexpr DWORD kExecutable =
    PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool Committed(const MEMORY_BASIC_INFORMATION& mbi, DWORD wanted) {
  return mbi.State == MEM_COMMIT && (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0 &&
         (mbi.Protect & wanted) != 0;
}

}  // namespace

bool IsExecutableAddress(const void* address) {
  MEMORY_BASIC_INFORMATION mbi;
  if (address == nullptr || VirtualQuery(address, &mbi, sizeof mbi) == 0) return false;
  return Committed(mbi, kExecutable);
}

bool IsCommitted(const void* address) {
  MEMORY_BASIC_INFORMATION mbi;
  return VirtualQuery(address, &mbi, sizeof mbi) != 0 && mbi.State == MEM_COMMIT;
}

size_t ReadableBytes(const void* address, size_t max) {
  size_t readable = 0;
  auto p = reinterpret_cast<uintptr_t>(address);
  while (readable < max) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(reinterpret_cast<void*>(p), &mbi, sizeof mbi) == 0 || !Committed(mbi, kReadable)) break;
    const uintptr_t region_end = reinterpret_cast<uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
    readable += region_end - p;
    p = region_end;
  }
  return readable < max ? readable : max;
}

ScopedWritable& ScopedWritable::operator=(ScopedWritable&& other) noexcept {
  if (this != &other) {
    Restore();
    address_ = other.address_;
    size_ = other.size_;
    old_protect_ = other.old_protect_;
    other.address_ = nullptr;
  }
  return *this;
}

bool ScopedWritable::Open(void* address, size_t size) {
  Restore();
  DWORD old = 0;
  if (!VirtualProtect(address, size, PAGE_EXECUTE_READWRITE, &old)) return false;
  address_ = address;
  size_ = size;
  old_protect_ = old;
  return true;
}

void ScopedWritable::Restore() {
  if (address_ == nullptr) return;
  DWORD ignored = 0;
  VirtualProtect(address_, size_, old_protect_, &ignored);
  address_ = nullptr;
}

}  // namespace hookengine
