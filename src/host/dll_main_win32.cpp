// Module entry and the four exports. No exception may leave an export.
#include <windows.h>

#include "host/lifecycle.h"
#include "quenvar/host_api.h"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    try {
        switch (reason) {
            case DLL_PROCESS_ATTACH: DisableThreadLibraryCalls(module); break;
            case DLL_PROCESS_DETACH: OnProcessDetach(reserved != nullptr); break;
            default: break;
        }
    } catch (...) {
    }
    return TRUE;
}

extern "C" int32_t Kinetra_Initialize(void) {
    try {
        StartInitThread();
    } catch (...) {
    }
    return KINETRA_OK;
}

extern "C" int32_t Kinetra_InitializeEx(const HostConfig* config) {
    try {
        return HostStart(config);
    } catch (...) {
        return KINETRA_THREAD_FAILED;
    }
}

extern "C" int32_t Kinetra_UpdateRuntimeConfig(const HostConfig* config) {
    try {
        return HostUpdate(config);
    } catch (...) {
        return KINETRA_BAD_ARGUMENT;
    }
}

extern "C" int32_t Kinetra_Shutdown(void) {
    try {
        ShutdownSequence();
    } catch (...) {
    }
    return KINETRA_OK;
}
