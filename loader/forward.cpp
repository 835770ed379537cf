// Resolves the loader's exports in the system's DLLs, one export at a time,
// on its first call (see export_stubs.S). Each export belongs to one system
// DLL, version.dll or winmm.dll, and is looked up there whatever name this
// binary carries: a binary copied as version.dll also passes a winmm call on
// to the system's winmm.dll, which the process loads as usual (a DLL in the
// game's directory shadows only its own name). Loading happens on that first
// call, never in DllMain: loading a library under the loader lock is what a
// drop-in DLL must not do.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "exports.h"
#include "loader_log.h"
#include "self.h"

extern "C" void* proxy_targets[PROXY_EXPORT_COUNT];

namespace {

struct ExportEntry {
    uint32_t index;
    const char* name;  // nullptr: by ordinal only
    uint16_t ordinal;
    uint8_t owner;
    uint8_t failure;
};

constexpr ExportEntry kExports[PROXY_EXPORT_COUNT] = {
#define ENTRY(index, name, owner, failure) {index, #name, 0, PROXY_OWNER_##owner, PROXY_FAIL_##failure},
    PROXY_EXPORTS(ENTRY)
#undef ENTRY
#define ORDINAL_ENTRY(index, name, owner, failure, ordinal) \
    {index, nullptr, ordinal, PROXY_OWNER_##owner, PROXY_FAIL_##failure},
    PROXY_ORDINAL_EXPORTS(ORDINAL_ENTRY)
#undef ORDINAL_ENTRY
};

// The stubs index this table by the number in exports.h: each row must sit
// at its own index.
constexpr bool IndicesMatch() {
    for (uint32_t i = 0; i < PROXY_EXPORT_COUNT; ++i)
        if (kExports[i].index != i) return false;
    return true;
}
static_assert(IndicesMatch(), "exports.h: the indices must run 0, 1, 2, ... without gaps");

const wchar_t* const kOwnerFiles[] = {L"version.dll", L"winmm.dll"};
std::atomic<HMODULE> g_system[2] = {nullptr, nullptr};
std::atomic<bool> g_system_failed[2] = {false, false};

// What a call of an export the system lacks gets (exports.h).
uintptr_t FailZero() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
}
uintptr_t FailMmError() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 8;  // MMSYSERR_NOTSUPPORTED
}
uintptr_t FailMinusOne() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return static_cast<uintptr_t>(-1);
}

std::wstring SystemPath(uint8_t owner) {
    wchar_t directory[MAX_PATH];
    const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(directory, length) + L"\\" + kOwnerFiles[owner];
}

std::wstring ExportText(const ExportEntry& entry) {
    if (entry.name) return std::wstring(entry.name, entry.name + lstrlenA(entry.name));
    return L"ordinal " + std::to_wstring(entry.ordinal);
}

// The system's copy of the owner DLL, loaded by its full path so that this
// binary, lying in the game's directory under the same name, is never found
// instead.
HMODULE SystemCopy(uint8_t owner, const ExportEntry& entry) {
    if (HMODULE loaded = g_system[owner].load(std::memory_order_acquire)) return loaded;
    const std::wstring path = SystemPath(owner);
    HMODULE loaded = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    const DWORD error = loaded ? 0 : GetLastError();
    if (loaded == SelfModule()) {
        // This very file lies in the system directory under that name.
        FreeLibrary(loaded);
        loaded = nullptr;
        if (!g_system_failed[owner].exchange(true))
            LoaderLogError(path + L" is this loader itself, not the system's " + kOwnerFiles[owner] +
                           L"; calls of " + ExportText(entry) + L" and the other " + kOwnerFiles[owner] +
                           L" functions fail. Put the system's own file back.");
        return nullptr;
    }
    if (!loaded) {
        if (!g_system_failed[owner].exchange(true))
            LoaderLogError(L"cannot load the system's " + std::wstring(kOwnerFiles[owner]) + L" (" + path +
                           L", error " + std::to_wstring(error) + L"); calls of " + ExportText(entry) +
                           L" and the other " + kOwnerFiles[owner] + L" functions fail.");
        return nullptr;
    }
    HMODULE expected = nullptr;
    // Two first calls may race: keep one reference, drop the other.
    if (!g_system[owner].compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
        FreeLibrary(loaded);
        return expected;
    }
    return loaded;
}

void* FailureTarget(uint8_t failure) {
    switch (failure) {
        case PROXY_FAIL_MMERROR: return reinterpret_cast<void*>(&FailMmError);
        case PROXY_FAIL_MINUS_ONE: return reinterpret_cast<void*>(&FailMinusOne);
        default: return reinterpret_cast<void*>(&FailZero);
    }
}

}  // namespace

// Called by the export stubs on an export's first call: the system's
// function, now also in its slot.
// No exception may reach the game's thread that made the call.
extern "C" void* proxy_resolve(uint32_t index) {
    const ExportEntry& entry = kExports[index];
    void* target = nullptr;
    try {
        if (HMODULE system = SystemCopy(entry.owner, entry)) {
            const LPCSTR lookup = entry.name ? entry.name : MAKEINTRESOURCEA(entry.ordinal);
            target = reinterpret_cast<void*>(GetProcAddress(system, lookup));
            if (!target)
                LoaderLogError(L"the system's " + std::wstring(kOwnerFiles[entry.owner]) + L" has no " +
                               ExportText(entry) + L"; calls of it fail.");
        }
    } catch (...) {
        // Out of memory building a path or a line: the slot stays unfilled,
        // so the next call tries again.
        return FailureTarget(entry.failure);
    }
    if (!target) target = FailureTarget(entry.failure);
    __atomic_store_n(&proxy_targets[index], target, __ATOMIC_RELEASE);
    return target;
}
