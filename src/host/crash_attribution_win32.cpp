// The walk. Frames with unwind data are unwound with RtlVirtualUnwind. A
// frame without it is a leaf (return address at [RSP]), except a
// trampoline: trampolines live in the hooking engine's slots, have no unwind
// data and only jump, so an address inside one names its row directly.
// A detour that passes a call on jumps to its trampoline (a sibling call),
// and its frame is gone while the game's method runs; but that method's own
// frame is there, and a hooked method is entered only through its hook: a
// frame whose function begins at a hook's target names that row too.
#include <windows.h>

#include <atomic>

#include "unwind/catch_frame.h"
#include "host/crash_attribution.h"
#include "il2cpp/method_slots.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr int kMaxFrames = 256;
// The trampoline's code occupies the front of its slot.
constexpr uintptr_t kTrampolineBytes = 112;

std::atomic<void*> g_detours[kHookRowCount];
std::atomic<void*> g_trampolines[kHookRowCount];
std::atomic<void*> g_targets_hooked[kHookRowCount];

uintptr_t SelfBase() { return reinterpret_cast<uintptr_t>(&__ImageBase); }

uintptr_t SelfEnd() {
    const auto* dos = &__ImageBase;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(dos) + dos->e_lfanew);
    return SelfBase() + nt->OptionalHeader.SizeOfImage;
}

int TrampolineRow(uintptr_t rip) {
    for (int row = 0; row < kHookRowCount; ++row) {
        const auto start = reinterpret_cast<uintptr_t>(g_trampolines[row].load(std::memory_order_relaxed));
        if (start != 0 && rip >= start && rip < start + kTrampolineBytes) return row;
    }
    return -1;
}

int RowBeginningAt(const std::atomic<void*> (&table)[kHookRowCount], uintptr_t function_begin) {
    for (int row = 0; row < kHookRowCount; ++row)
        if (reinterpret_cast<uintptr_t>(table[row].load(std::memory_order_relaxed)) == function_begin) return row;
    return -1;
}

struct Walk {
    CONTEXT context;
    CrashAttribution result;
};

void WalkBody(void* argument) {
    Walk& w = *static_cast<Walk*>(argument);
    CONTEXT& c = w.context;
    const uintptr_t self_begin = SelfBase(), self_end = SelfEnd();
    const NT_TIB* tib = reinterpret_cast<const NT_TIB*>(NtCurrentTeb());
    const auto stack_low = reinterpret_cast<uintptr_t>(tib->StackLimit);
    const auto stack_high = reinterpret_cast<uintptr_t>(tib->StackBase);
    bool in_self = false;
    for (int frame = 0; frame < kMaxFrames && c.Rip != 0; ++frame) {
        const int trampoline = TrampolineRow(c.Rip);
        if (trampoline >= 0) {
            w.result = {CrashKind::Detour, trampoline};
            return;
        }
        DWORD64 image_base = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(c.Rip, &image_base, nullptr);
        if (function) {
            const uintptr_t begin = image_base + function->BeginAddress;
            int row = RowBeginningAt(g_detours, begin);
            if (row < 0) row = RowBeginningAt(g_targets_hooked, begin);
            if (row >= 0) {
                w.result = {CrashKind::Detour, row};
                return;
            }
        }
        if (c.Rip >= self_begin && c.Rip < self_end) {
            // Other code of the patch (a Layer's helper) is looked past for
            // the detour that called it.
            in_self = true;
            w.result.kind = CrashKind::Inside;
        } else if (in_self) {
            return;  // the patch's own call chain ended without a detour
        }
        const DWORD64 rsp = c.Rsp;
        if (function) {
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, c.Rip, function, &c, &handler_data, &establisher,
                             nullptr);
        } else {
            if (rsp < stack_low || rsp + 8 > stack_high) return;
            c.Rip = *reinterpret_cast<const DWORD64*>(rsp);
            c.Rsp = rsp + 8;
        }
        if (c.Rsp <= rsp || c.Rsp < stack_low || c.Rsp > stack_high) return;
    }
}

// The loader's module entry, as laid out on x64 (the public header hides
// the fields this needs).
struct CountedText {
    USHORT length;  // bytes
    USHORT capacity;
    wchar_t* buffer;
};
struct LoaderEntry {
    LIST_ENTRY in_load_order;
    LIST_ENTRY in_memory_order;
    LIST_ENTRY in_initialization_order;
    void* base;
    void* entry_point;
    ULONG size_of_image;
    CountedText full_name;
    CountedText base_name;
};

struct ModuleQuery {
    uintptr_t address;
    uintptr_t base = 0;
    char* name;
    size_t size;
    bool found = false;
};

void ModuleBody(void* argument) {
    ModuleQuery& q = *static_cast<ModuleQuery*>(argument);
    const auto* peb = reinterpret_cast<const uint8_t*>(__readgsqword(0x60));
    const auto* loader = *reinterpret_cast<const uint8_t* const*>(peb + 0x18);
    if (loader == nullptr) return;
    const auto* head = reinterpret_cast<const LIST_ENTRY*>(loader + 0x10);  // in load order
    int guard = 0;
    for (const LIST_ENTRY* link = head->Flink; link != head && guard < 4096; link = link->Flink, ++guard) {
        const auto* entry = reinterpret_cast<const LoaderEntry*>(link);
        const auto base = reinterpret_cast<uintptr_t>(entry->base);
        if (q.address < base || q.address - base >= entry->size_of_image) continue;
        FileNameUtf8(reinterpret_cast<const char16_t*>(entry->base_name.buffer), entry->base_name.length / 2, q.name,
                     q.size);
        q.base = base;
        q.found = true;
        return;
    }
}

}  // namespace

void NoteRowHook(int row, void* detour, void* trampoline, void* target) {
    if (row < 0 || row >= kHookRowCount) return;
    g_detours[row].store(detour, std::memory_order_relaxed);
    g_trampolines[row].store(trampoline, std::memory_order_relaxed);
    g_targets_hooked[row].store(target, std::memory_order_relaxed);
}

CrashAttribution AttributeCrash(const void* context) {
    Walk walk;
    walk.context = *static_cast<const CONTEXT*>(context);
    // A fault on a broken stack ends the walk; what it found so far stands.
    call_catching_exceptions(&WalkBody, &walk);
    return walk.result;
}

bool ModuleOfAddress(uintptr_t address, uintptr_t* base, char* name, size_t size) {
    ModuleQuery q{address, 0, name, size};
    if (size > 0) name[0] = '\0';
    if (call_catching_exceptions(&ModuleBody, &q) != 0 || !q.found) {
        if (size > 0) name[0] = '\0';
        return false;
    }
    *base = q.base;
    return true;
}
