#include "near_allocator.h"

#include <windows.h>

#include <vector>

namespace hookengine {
namespace {

constexpr size_t kSlotsPerBlock = kBlockSize / kSlotSize;

struct Block {
  uint8_t* base;
  size_t used;                      // slots taken from the front
  std::vector<uint8_t*> returned;   // slots given back unused
};

// Intentionally never destroyed: blocks outlive the engine.
std::vector<Block>& Blocks() {
  static auto* blocks = new std::vector<Block>();
  return *blocks;
}

uint64_t AlignDown(uint64_t v, uint64_t a) { return v / a * a; }
uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

void* TryAllocateAt(uint64_t address) {
  return VirtualAlloc(reinterpret_cast<void*>(address), kBlockSize, MEM_RESERVE | MEM_COMMIT,
                      PAGE_EXECUTE_READWRITE);
}

// Queries the region at `address` into `mbi` and allocates a block there when
// the free region holds one. Null when nothing was allocated; `ok` turns false
// when the query itself fails.
void* AllocateIfFree(uint64_t address, MEMORY_BASIC_INFORMATION& mbi, bool& ok) {
  ok = VirtualQuery(reinterpret_cast<void*>(address), &mbi, sizeof mbi) != 0;
  if (!ok || mbi.State != MEM_FREE) return nullptr;
  const uint64_t free_end = reinterpret_cast<uint64_t>(mbi.BaseAddress) + mbi.RegionSize;
  return free_end - address >= kBlockSize ? TryAllocateAt(address) : nullptr;
}

// Free region start at or below `from`, walking down to `lo`.
void* SearchDown(uint64_t from, uint64_t lo, uint64_t granularity) {
  uint64_t address = AlignDown(from, granularity);
  while (address >= lo && address != 0) {
    MEMORY_BASIC_INFORMATION mbi;
    bool ok = false;
    if (void* p = AllocateIfFree(address, mbi, ok)) return p;
    if (!ok) return nullptr;
    const uint64_t base = reinterpret_cast<uint64_t>(mbi.State == MEM_FREE ? mbi.BaseAddress : mbi.AllocationBase);
    const uint64_t next = AlignDown(base < address ? base : address, granularity);
    if (next < granularity) return nullptr;
    address = next - granularity;
  }
  return nullptr;
}

// Free region start at or above `from`, walking up to `hi`.
void* SearchUp(uint64_t from, uint64_t hi, uint64_t granularity) {
  uint64_t address = AlignUp(from, granularity);
  while (address <= hi) {
    MEMORY_BASIC_INFORMATION mbi;
    bool ok = false;
    if (void* p = AllocateIfFree(address, mbi, ok)) return p;
    if (!ok) return nullptr;
    const uint64_t next = AlignUp(reinterpret_cast<uint64_t>(mbi.BaseAddress) + mbi.RegionSize, granularity);
    if (next <= address) return nullptr;
    address = next;
  }
  return nullptr;
}

uint8_t* NewBlock(uint64_t lo, uint64_t hi, uint64_t hint) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  const uint64_t granularity = si.dwAllocationGranularity;
  const uint64_t min_app = reinterpret_cast<uint64_t>(si.lpMinimumApplicationAddress);
  const uint64_t max_app = reinterpret_cast<uint64_t>(si.lpMaximumApplicationAddress);
  if (lo < min_app) lo = min_app;
  if (hi > max_app - kBlockSize) hi = max_app - kBlockSize;
  if (hint < lo) hint = lo;
  if (hint > hi) hint = hi;
  void* p = SearchDown(hint, lo, granularity);
  if (p == nullptr) p = SearchUp(hint, hi, granularity);
  return static_cast<uint8_t*>(p);
}

}  // namespace

uint8_t* AllocateSlot(uint64_t lo, uint64_t hi, uint64_t hint) {
  for (Block& b : Blocks()) {
    const auto base = reinterpret_cast<uint64_t>(b.base);
    if (base < lo || base > hi) continue;
    if (!b.returned.empty()) {
      uint8_t* slot = b.returned.back();
      b.returned.pop_back();
      return slot;
    }
    if (b.used < kSlotsPerBlock) return b.base + kSlotSize * b.used++;
  }
  uint8_t* base = NewBlock(lo, hi, hint);
  if (base == nullptr) return nullptr;
  Blocks().push_back(Block{base, 1, {}});
  return base;
}

void ReturnUnusedSlot(uint8_t* slot) {
  for (Block& b : Blocks()) {
    if (slot >= b.base && slot < b.base + kBlockSize) {
      b.returned.push_back(slot);
      return;
    }
  }
}

}  // namespace hookengine
