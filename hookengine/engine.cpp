// The engine's state and its MinHook-compatible entry points.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "context_reader.h"
#include "hook_registry.h"
#include "hookengine/hookengine.h"
#include "memory_protect.h"
#include "near_allocator.h"
#include "thread_hold.h"
#include "trampoline_builder.h"

namespace hookengine {
namespace {

struct Hook {
  uint8_t* target;
  uint8_t* trampoline;
  uint8_t patch[kPatchSize];     // the jump written while enabled
  uint8_t original[kPatchSize];  // the bytes it replaces
  uint8_t copy_len;
  Trampoline layout;
  bool enabled;
  bool queue_enable;
};

struct Change {
  Hook* hook;
  bool enable;
};

struct EngineState {
  bool initialized = false;
  std::vector<Hook> hooks;
  ThreadHold hold;  // kept between passes for its thread handles
};

SRWLOCK g_lock = SRWLOCK_INIT;

EngineState& State() {
  static EngineState state;
  return state;
}

class EngineLock {
 public:
  EngineLock() { AcquireSRWLockExclusive(&g_lock); }
  ~EngineLock() { ReleaseSRWLockExclusive(&g_lock); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
};

Hook* FindHook(void* target) {
  for (Hook& h : State().hooks) {
    if (h.target == target) return &h;
  }
  return nullptr;
}

uint64_t Addr(const void* p) { return reinterpret_cast<uint64_t>(p); }

// x64 Windows pages are 4 KB.
uintptr_t PageOf(const void* p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t{0xFFF}; }

// A thread stopped inside the bytes about to be replaced continues at the
// same instruction in the trampoline.  A thread at the entry is not moved:
// it has not started the call yet, which therefore goes through the detour.
//
// The way back is never taken: a thread in a trampoline stays there when the
// hook is disabled, as trampolines are never rewritten nor released.  Moving
// it back to the target would put a thread at the trampoline's entry -- a
// call the detour already handled -- at the target's entry, where a later
// enable takes it for a new call and sends it through the detour again (and
// likewise a thread looping back to the entry of the original).
void MoveIntoTrampoline(const Hook& h, HeldThread* t) {
  const uint64_t rip = t->context->Rip;
  if (rip <= Addr(h.target) || rip >= Addr(h.target) + h.copy_len) return;
  for (size_t i = 0; i < h.layout.boundary_count; ++i) {
    if (Addr(h.target) + h.layout.src[i] == rip) {
      t->context->Rip = Addr(h.trampoline) + h.layout.dst[i];
      t->changed = true;
      return;
    }
  }
}

// Writes every change in one pass with the other threads held.  Coexistence:
// a disabled hook whose jump was overwritten by someone else is left alone
// and reported as MH_UNKNOWN.
MH_STATUS ApplyChanges(const std::vector<Change>& changes) {
  if (changes.empty()) return MH_OK;
  MH_STATUS result = MH_OK;
  // Each page written to is made writable once and restored once, to the
  // protection it had: a second change on the same page would find it
  // writable already and restore that.  One protection change per page, not
  // per target, is also less work.
  std::vector<uintptr_t> pages;
  for (const Change& c : changes) {
    pages.push_back(PageOf(c.hook->target));
    pages.push_back(PageOf(c.hook->target + kPatchSize - 1));
  }
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  std::vector<ScopedWritable> writable(pages.size());
  std::vector<bool> opened(pages.size());
  for (size_t i = 0; i < pages.size(); ++i) opened[i] = writable[i].Open(reinterpret_cast<void*>(pages[i]), 1);
  const auto writable_at = [&](const uint8_t* p) {
    return opened[std::lower_bound(pages.begin(), pages.end(), PageOf(p)) - pages.begin()];
  };
  std::vector<bool> skip(changes.size(), false);
  for (size_t i = 0; i < changes.size(); ++i) {
    const uint8_t* target = changes[i].hook->target;
    if (writable_at(target) && writable_at(target + kPatchSize - 1)) continue;
    if (changes[i].enable || IsCommitted(changes[i].hook->target)) return MH_ERROR_MEMORY_PROTECT;
    // The target's memory is gone (its module was unloaded): nothing is
    // left to restore.
    changes[i].hook->enabled = changes[i].hook->queue_enable = false;
    skip[i] = true;
    result = MH_ERROR_MEMORY_PROTECT;
  }
  ThreadHold& hold = State().hold;
  switch (hold.Hold()) {
    case ThreadHold::Result::kHeld:
      break;
    case ThreadHold::Result::kBusy:
      return MH_ERROR_THREADS_BUSY;  // nothing written: the hooks stay as they were
    case ThreadHold::Result::kFailed:
      return MH_ERROR_MEMORY_ALLOC;
  }
  // From here to Release: no allocation, no lock, no call that could wait
  // for a held thread.
  for (size_t i = 0; i < changes.size(); ++i) {
    const Change& c = changes[i];
    if (skip[i]) continue;
    Hook& h = *c.hook;
    if (c.enable) {
      std::memcpy(h.target, h.patch, kPatchSize);
      for (size_t i = 0; i < hold.count(); ++i) {
        if (hold.thread(i).context != nullptr) MoveIntoTrampoline(h, &hold.thread(i));
      }
    } else if (std::memcmp(h.target, h.patch, kPatchSize) != 0) {
      result = MH_UNKNOWN;
    } else {
      std::memcpy(h.target, h.original, kPatchSize);
    }
    h.enabled = c.enable;
    h.queue_enable = c.enable;
    FlushInstructionCache(GetCurrentProcess(), h.target, kPatchSize);
  }
  hold.Release();
  return result;
}

MH_STATUS BuildTrampoline(const ProloguePlan& plan, const uint8_t* code, TrampolineRecord* rec) {
  uint64_t lo = 0, hi = 0;
  if (!PlacementWindow(plan, kBlockSize, &lo, &hi)) return MH_ERROR_MEMORY_ALLOC;
  uint8_t* slot = AllocateSlot(lo, hi, plan.target);
  if (slot == nullptr) return MH_ERROR_MEMORY_ALLOC;
  const BuildStatus st = EmitTrampoline(plan, code, Addr(slot), &rec->layout);
  if (st != BuildStatus::kOk) {
    ReturnUnusedSlot(slot);
    return st == BuildStatus::kOutOfRange ? MH_ERROR_MEMORY_ALLOC : MH_ERROR_UNSUPPORTED_FUNCTION;
  }
  std::memset(slot, 0xCC, kSlotSize);
  std::memcpy(slot, rec->layout.code, rec->layout.size);
  rec->target = plan.target;
  rec->slot = slot;
  rec->patch_len = plan.patch_len;
  std::memcpy(rec->prologue, code, plan.patch_len);
  return MH_OK;
}

// Points the relay of a slot at the detour; the address is replaced in one
// aligned store so a thread passing through sees the old or the new one.
void SetRelay(uint8_t* slot, void* detour) {
  uint8_t* relay = slot + kRelayOffset;
  uint8_t jmp[kAbsJmpSize];
  EncodeAbsJmp(Addr(detour), jmp);
  std::memcpy(relay, jmp, 6);
  InterlockedExchange64(reinterpret_cast<volatile LONG64*>(relay + 6), static_cast<LONG64>(Addr(detour)));
}

MH_STATUS CreateHook(void* target, void* detour, void** original) {
  if (!IsExecutableAddress(target) || !IsExecutableAddress(detour)) return MH_ERROR_NOT_EXECUTABLE;
  if (FindHook(target) != nullptr) return MH_ERROR_ALREADY_CREATED;
  uint8_t code[kMaxReadAhead];
  const size_t readable = ReadableBytes(target, kMaxReadAhead);
  std::memcpy(code, target, readable);
  ProloguePlan plan;
  if (PlanPrologue(code, readable, Addr(target), &plan) != BuildStatus::kOk) {
    return MH_ERROR_UNSUPPORTED_FUNCTION;
  }
  State().hooks.reserve(State().hooks.size() + 1);
  const TrampolineRecord* reused = FindReusableTrampoline(Addr(target), code, plan.patch_len);
  TrampolineRecord fresh;
  if (reused == nullptr) {
    const MH_STATUS st = BuildTrampoline(plan, code, &fresh);
    if (st != MH_OK) return st;
  }
  const TrampolineRecord& rec = reused != nullptr ? *reused : fresh;
  SetRelay(rec.slot, detour);
  FlushInstructionCache(GetCurrentProcess(), rec.slot, kSlotSize);

  Hook h{};
  h.target = static_cast<uint8_t*>(target);
  h.trampoline = rec.slot;
  h.copy_len = plan.copy_len;
  h.layout = rec.layout;
  const uint64_t relay = Addr(rec.slot) + kRelayOffset;
  const bool direct = FitsRel32(Addr(target) + kPatchSize, Addr(detour));
  EncodeJmpRel32(Addr(target), direct ? Addr(detour) : relay, h.patch);
  std::memcpy(h.original, code, kPatchSize);
  if (reused == nullptr) RememberTrampoline(fresh);
  State().hooks.push_back(h);
  if (original != nullptr) *original = rec.slot;
  return MH_OK;
}

MH_STATUS SetEnabled(void* target, bool enable) {
  std::vector<Change> changes;
  if (target == MH_ALL_HOOKS) {
    for (Hook& h : State().hooks) {
      if (h.enabled != enable) changes.push_back(Change{&h, enable});
    }
    return ApplyChanges(changes);
  }
  Hook* h = FindHook(target);
  if (h == nullptr) return MH_ERROR_NOT_CREATED;
  if (h->enabled == enable) return enable ? MH_ERROR_ENABLED : MH_ERROR_DISABLED;
  changes.push_back(Change{h, enable});
  return ApplyChanges(changes);
}

MH_STATUS Queue(void* target, bool enable) {
  if (target == MH_ALL_HOOKS) {
    for (Hook& h : State().hooks) h.queue_enable = enable;
    return MH_OK;
  }
  Hook* h = FindHook(target);
  if (h == nullptr) return MH_ERROR_NOT_CREATED;
  h->queue_enable = enable;
  return MH_OK;
}

MH_STATUS ApplyQueued() {
  std::vector<Change> changes;
  for (Hook& h : State().hooks) {
    if (h.queue_enable != h.enabled) changes.push_back(Change{&h, h.queue_enable});
  }
  return ApplyChanges(changes);
}

MH_STATUS RemoveHook(void* target) {
  Hook* h = FindHook(target);
  if (h == nullptr) return MH_ERROR_NOT_CREATED;
  MH_STATUS st = MH_OK;
  if (h->enabled) {
    st = ApplyChanges({Change{h, false}});
    if (h->enabled) return st;
  }
  auto& hooks = State().hooks;
  hooks.erase(hooks.begin() + (h - hooks.data()));
  return st;
}

MH_STATUS Uninitialize() {
  const MH_STATUS st = SetEnabled(MH_ALL_HOOKS, false);
  // Hooks whose jump was overwritten by another tool, or whose target was
  // unmapped, count as disabled; anything else keeps the engine as it is.
  for (const Hook& h : State().hooks) {
    if (h.enabled) return st;
  }
  State().hooks.clear();
  State().hooks.shrink_to_fit();
  State().hold.Reset();
  StopReaders(100);
  State().initialized = false;
  return st;
}

// Runs an entry point under the engine lock once initialised.
template <typename F>
MH_STATUS Serialized(F&& body) {
  EngineLock lock;
  if (!State().initialized) return MH_ERROR_NOT_INITIALIZED;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return MH_ERROR_MEMORY_ALLOC;
  }
}

}  // namespace
}  // namespace hookengine

using namespace hookengine;

extern "C" {

MH_STATUS MH_WINAPI MH_Initialize(void) {
  EngineLock lock;
  if (State().initialized) return MH_ERROR_ALREADY_INITIALIZED;
  if (!InitThreadEnumeration()) return MH_UNKNOWN;
  State().initialized = true;
  return MH_OK;
}

MH_STATUS MH_WINAPI MH_Uninitialize(void) { return Serialized([] { return Uninitialize(); }); }

MH_STATUS MH_WINAPI MH_CreateHook(void* pTarget, void* pDetour, void** ppOriginal) {
  return Serialized([&] { return CreateHook(pTarget, pDetour, ppOriginal); });
}

MH_STATUS MH_WINAPI MH_RemoveHook(void* pTarget) { return Serialized([&] { return RemoveHook(pTarget); }); }

MH_STATUS MH_WINAPI MH_EnableHook(void* pTarget) {
  return Serialized([&] { return SetEnabled(pTarget, true); });
}

MH_STATUS MH_WINAPI MH_DisableHook(void* pTarget) {
  return Serialized([&] { return SetEnabled(pTarget, false); });
}

MH_STATUS MH_WINAPI MH_QueueEnableHook(void* pTarget) { return Serialized([&] { return Queue(pTarget, true); }); }

MH_STATUS MH_WINAPI MH_QueueDisableHook(void* pTarget) {
  return Serialized([&] { return Queue(pTarget, false); });
}

MH_STATUS MH_WINAPI MH_ApplyQueued(void) { return Serialized([] { return ApplyQueued(); }); }

}  // extern "C"
