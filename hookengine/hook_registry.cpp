#include "hook_registry.h"

#include <cstring>
#include <vector>

namespace hookengine {
namespace {

// Intentionally never destroyed, like the trampolines it describes.
std::vector<TrampolineRecord>& Records() {
  static auto* records = new std::vector<TrampolineRecord>();
  return *records;
}

}  // namespace

const TrampolineRecord* FindReusableTrampoline(uint64_t target, const uint8_t* current, size_t patch_len) {
  for (const TrampolineRecord& r : Records()) {
    if (r.target != target || r.patch_len != patch_len) continue;
    if (std::memcmp(r.prologue, current, r.patch_len) == 0) return &r;
  }
  return nullptr;
}

void RememberTrampoline(const TrampolineRecord& record) { Records().push_back(record); }

}  // namespace hookengine
