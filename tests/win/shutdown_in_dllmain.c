/* A host plug-in's module that shuts the patch down from its own DllMain
 * when it is unloaded: under the system's loader lock, as a framework
 * plug-in's clean-up may. */
#include <windows.h>

#include "quenvar/host_api.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    (void)module;
    if (reason == DLL_PROCESS_DETACH && reserved == NULL) {
        HMODULE patch = GetModuleHandleW(L"QuenvarPerfPatch.dll");
        Kinetra_Shutdown_fn shutdown =
            patch ? (Kinetra_Shutdown_fn)(void (*)(void))GetProcAddress(patch, "Kinetra_Shutdown") : NULL;
        if (shutdown) shutdown();
    }
    return TRUE;
}
