// The real DLL loaded into the test program, its four exports looked up by
// name as a host does; shut down and freed when the object goes.
#pragma once

#include <windows.h>

#include <string>

#include "quenvar/host_api.h"

struct Patch {
    HMODULE module = nullptr;
    Kinetra_Initialize_fn initialize = nullptr;
    Kinetra_InitializeEx_fn initialize_ex = nullptr;
    Kinetra_UpdateRuntimeConfig_fn update = nullptr;
    Kinetra_Shutdown_fn shutdown = nullptr;

    explicit Patch(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        if (!module) return;
        initialize = reinterpret_cast<Kinetra_Initialize_fn>(GetProcAddress(module, "Kinetra_Initialize"));
        initialize_ex = reinterpret_cast<Kinetra_InitializeEx_fn>(GetProcAddress(module, "Kinetra_InitializeEx"));
        update = reinterpret_cast<Kinetra_UpdateRuntimeConfig_fn>(GetProcAddress(module, "Kinetra_UpdateRuntimeConfig"));
        shutdown = reinterpret_cast<Kinetra_Shutdown_fn>(GetProcAddress(module, "Kinetra_Shutdown"));
    }
    ~Patch() {
        if (module) {
            shutdown();
            FreeLibrary(module);
        }
    }
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;
};
