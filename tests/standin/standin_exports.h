// The stand-in GameAssembly.dll's controls, looked up by name in a program
// that loads the DLL itself (the end-to-end tests, the soak, the benchmark).
#pragma once

#include <windows.h>

#include <string>

#include "standin_api.h"

struct StandinExports {
#define STANDIN_EXPORTS(X)                                                                              \
    X(standin_reset) X(standin_set_image_present) X(standin_remove_method) X(standin_set) X(standin_get) \
    X(standin_counter) X(standin_calls) X(standin_clear_calls) X(standin_method_text) X(standin_compiled) \
    X(standin_set_frame_script) X(standin_run_frames) X(standin_object) X(standin_rename_field)          \
    X(standin_remove_class) X(standin_add_field) X(standin_add_method)
#define STANDIN_EXPORT_MEMBER(name) decltype(&::name) name = nullptr;
    STANDIN_EXPORTS(STANDIN_EXPORT_MEMBER)
#undef STANDIN_EXPORT_MEMBER
    HMODULE module = nullptr;

    // Loads the DLL at `path` and every control. Empty on success, else the
    // name of what is missing.
    std::string Load(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        if (!module) return "GameAssembly.dll";
#define STANDIN_EXPORT_LOAD(name)                                                  \
    name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module, #name)); \
    if (!name) return #name;
        STANDIN_EXPORTS(STANDIN_EXPORT_LOAD)
#undef STANDIN_EXPORT_LOAD
        return {};
    }
};
