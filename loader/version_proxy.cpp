// A drop-in loader: a version.dll that a Unity player (and the stand-in
// game) imports from its own directory before the system's. It forwards
// every export to the system copy and starts QuenvarPerfPatch.dll from its
// own directory with Kinetra_Initialize, so a player needs no mod framework.
// With a mod framework's loader enabled (UnityDoorstop), the framework's
// plug-in hosts the patch, and this file only forwards.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "host/environment.h"
#include "version_exports.h"

extern "C" void* proxy_targets[VERSION_EXPORT_COUNT];

namespace {

const char* const kExportNames[VERSION_EXPORT_COUNT] = {
#define NAME(index, name) #name,
    VERSION_EXPORTS(NAME)
#undef NAME
};

std::atomic<HMODULE> g_system_copy{nullptr};

// What a call of an export the system copy lacks gets: every function of
// version.dll reports failure with 0.
extern "C" DWORD proxy_missing_export() {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return 0;
}

HMODULE SystemCopy() {
    if (HMODULE loaded = g_system_copy.load(std::memory_order_acquire)) return loaded;
    wchar_t path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    lstrcatW(path, L"\\version.dll");
    HMODULE loaded = LoadLibraryW(path);
    if (loaded == nullptr) return nullptr;
    HMODULE expected = nullptr;
    // Two first calls may race: keep one reference, drop the other.
    if (!g_system_copy.compare_exchange_strong(expected, loaded, std::memory_order_acq_rel)) {
        FreeLibrary(loaded);
        return expected;
    }
    return loaded;
}

std::wstring DirectoryOf(HMODULE module) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The same test the patch makes for the framework: UnityDoorstop's
// configuration beside the game says it is enabled.
bool FrameworkLoaderEnabled(const std::wstring& game_directory) {
    const std::wstring path = game_directory + L"\\doorstop_config.ini";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string text(65535, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    CloseHandle(file);
    if (!ok) return false;
    text.resize(read);
    return ParseDoorstopEnabled(text);
}

// Runs outside the loader lock, which DllMain holds: loading a library and
// starting the patch are not safe there.
DWORD WINAPI StartPatch(void* self) {
    const std::wstring game_directory = DirectoryOf(nullptr);
    if (!FrameworkLoaderEnabled(game_directory)) {
        const std::wstring patch_path = DirectoryOf(static_cast<HMODULE>(self)) + L"\\QuenvarPerfPatch.dll";
        if (HMODULE patch = LoadLibraryW(patch_path.c_str())) {
            using InitializeFn = int32_t (*)();
            if (auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(patch, "Kinetra_Initialize"))) {
                initialize();  // returns at once; the patch runs until the process ends
            }
        } else {
            OutputDebugStringW((L"version.dll (Quenvar loader): cannot load " + patch_path + L"\n").c_str());
        }
    }
    FreeLibraryAndExitThread(static_cast<HMODULE>(self), 0);
}

}  // namespace

// Called by the export stubs on an export's first call: the system's
// function, now also in its slot.
extern "C" void* proxy_resolve(uint32_t index) {
    void* target = reinterpret_cast<void*>(&proxy_missing_export);
    if (HMODULE system = SystemCopy()) {
        if (FARPROC found = GetProcAddress(system, kExportNames[index])) target = reinterpret_cast<void*>(found);
    }
    __atomic_store_n(&proxy_targets[index], target, __ATOMIC_RELEASE);
    return target;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    // The start thread holds a reference of its own, so this module stays
    // mapped while it runs even if whoever loaded it lets go.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&StartPatch), &self))
        return TRUE;
    if (HANDLE thread = CreateThread(nullptr, 0, StartPatch, self, 0, nullptr)) CloseHandle(thread);
    return TRUE;
}
