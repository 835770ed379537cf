// Loads a stand-in GameAssembly module (or a build variant), resets its model
// and resolves g_il2cpp from it; captures every log line.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "standin_api.h"

// The control functions of one loaded stand-in module.
struct StandinControl {
#define STANDIN_CONTROL(X)            \
    X(standin_reset)                  \
    X(standin_set_image_present)      \
    X(standin_set_image_reported_name) \
    X(standin_remove_class)           \
    X(standin_set_class_sizes)        \
    X(standin_remove_field)           \
    X(standin_rename_field)           \
    X(standin_set_field)              \
    X(standin_add_field)              \
    X(standin_remove_method)          \
    X(standin_method_record)          \
    X(standin_set_method_pointer)     \
    X(standin_add_method)             \
    X(standin_set)                    \
    X(standin_get)                    \
    X(standin_counter)                \
    X(standin_calls)                  \
    X(standin_clear_calls)            \
    X(standin_method_text)            \
    X(standin_compiled)               \
    X(standin_object)                 \
    X(standin_set_frame_script)       \
    X(standin_run_frames)
#define STANDIN_CONTROL_MEMBER(name) decltype(&::name) name = nullptr;
    STANDIN_CONTROL(STANDIN_CONTROL_MEMBER)
#undef STANDIN_CONTROL_MEMBER
    HMODULE module = nullptr;

    bool Load(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        if (!module) return false;
#define STANDIN_CONTROL_LOAD(name) name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module, #name));
        STANDIN_CONTROL(STANDIN_CONTROL_LOAD)
#undef STANDIN_CONTROL_LOAD
        return standin_reset && standin_run_frames;
    }
};

// The stand-in's module file names.
inline constexpr const wchar_t* kStandin = L"GameAssembly.dll";
inline constexpr const wchar_t* kNoMethodFromName = L"GameAssembly_no_method_from_name.dll";
inline constexpr const wchar_t* kNoHeaderSizes = L"GameAssembly_no_header_sizes.dll";
inline constexpr const wchar_t* kNoFieldFlags = L"GameAssembly_no_field_flags.dll";
inline constexpr const wchar_t* kNoReadiness = L"GameAssembly_no_readiness.dll";

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads (once per process) and resets the module; resolves g_il2cpp from
    // it with a fresh table. Fails the test when it cannot.
    StandinControl& Use(const wchar_t* file = kStandin);

    static std::vector<std::string> Lines();
    static void ClearLines();
    // True when a captured line equals `text`.
    static bool HasLine(const std::string& text);
    // True when a captured line begins with `prefix`.
    static bool HasLineStartingWith(const std::string& prefix);
    static std::string Dump();

    StandinControl* control_ = nullptr;
};

std::string Hex(const void* address);
