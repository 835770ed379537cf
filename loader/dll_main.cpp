// The drop-in loader: a DLL that a Unity player (and the stand-in game)
// imports from its own directory before the system's copy, under the name of
// a system DLL the player imports: version.dll or winmm.dll, whichever is
// free in the game's directory. It passes every call of that DLL on to the
// system (forward.cpp) and starts QuenvarPerfPatch.dll from its own
// directory with Kinetra_Initialize, so a player needs no mod framework. It
// starts the patch also when a mod framework's loader is there: the patch
// then runs in its framework mode (it waits for the engine's window and the
// framework's plug-ins), and a plug-in that hosts the patch gets 1 (already
// running) from its own start.
#include <windows.h>

#include <cstdint>
#include <string>

#include "loader_log.h"
#include "self.h"

namespace {

void StartFailed(const std::wstring& reason) { LoaderLogError(L"cannot start the patch: " + reason); }

void StartPatch() {
    LoaderLogRemoveStale();
    const std::wstring patch_path = SelfDirectory() + L"\\QuenvarPerfPatch.dll";
    const std::wstring self_name = SelfName();
    const DWORD attributes = GetFileAttributesW(patch_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        StartFailed(patch_path + L" is missing. Copy QuenvarPerfPatch.dll into the folder of " + self_name + L".");
        return;
    }
    HMODULE patch = LoadLibraryW(patch_path.c_str());
    if (!patch) {
        const DWORD error = GetLastError();
        StartFailed(patch_path + L" does not load (error " + std::to_wstring(error) +
                    L"). Copy QuenvarPerfPatch.dll again from the package; it is a 64-bit DLL.");
        return;
    }
    using InitializeFn = int32_t (*)();
    auto initialize = reinterpret_cast<InitializeFn>(GetProcAddress(patch, "Kinetra_Initialize"));
    if (!initialize) {
        StartFailed(patch_path + L" has no export Kinetra_Initialize: it is not the Quenvar patch. Copy "
                                 L"QuenvarPerfPatch.dll again from the package.");
        return;
    }
    // Returns at once; the patch runs until the process ends.
    const int32_t rc = initialize();
    if (rc != 0)
        StartFailed(L"Kinetra_Initialize of " + patch_path + L" returned " + std::to_wstring(rc) +
                    L". Its log, quenvar_perf_fix.log, may say why.");
}

// Runs outside the loader lock, which DllMain holds: loading a library and
// starting the patch are not safe there.
DWORD WINAPI StartThread(void* self) {
    try {
        StartPatch();
    } catch (...) {
        // Out of memory building a path or a line: nothing more can be said.
    }
    FreeLibraryAndExitThread(static_cast<HMODULE>(self), 0);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    DisableThreadLibraryCalls(instance);
    // The start thread holds a reference of its own, so this module stays
    // mapped while it runs even if whoever loaded it lets go.
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&StartThread), &self))
        return TRUE;
    if (HANDLE thread = CreateThread(nullptr, 0, StartThread, self, 0, nullptr)) {
        CloseHandle(thread);
        return TRUE;
    }
    const DWORD error = GetLastError();
    FreeLibrary(self);  // only the reference taken above
    try {
        StartFailed(L"no thread could be created for it (error " + std::to_wstring(error) + L").");
    } catch (...) {
    }
    return TRUE;
}
