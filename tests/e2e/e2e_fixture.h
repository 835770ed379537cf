// The patch DLL and the stand-in game module loaded into this process, an
// engine window, and every log line the patch hands to its host.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quenvar/host_api.h"
#include "standin_exports.h"

// The stand-in GameAssembly.dll beside the test program.
struct Standin : StandinExports {
    bool Load();
};

struct PatchDll {
    HMODULE module = nullptr;
    Kinetra_InitializeEx_fn initialize_ex = nullptr;
    Kinetra_UpdateRuntimeConfig_fn update = nullptr;
    Kinetra_Shutdown_fn shutdown = nullptr;
    bool Load();
};

class E2e : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // A host record for a quick start: no grace, stats and hitches off.
    HostConfig Record() const;
    // Starts the patch as a host and waits (bounded) for a line with `until`.
    void StartHost(const HostConfig& record, const std::string& until = "[READY]");

    static std::vector<std::string> Lines();
    static size_t Count(const std::string& fragment);
    static int LevelOf(const std::string& fragment);
    static bool WaitForLine(const std::string& fragment, DWORD timeout_ms = 20000);
    static void ClearLines();
    static std::string Dump();
    // The reflected CursorMode.Locked, from its "[OK]" line; -1 (and a test
    // failure) without one.
    static int LockedValue();
    // How often the stand-in's compiled method `id` ran since the last clear.
    static uint32_t Calls(int id) { return game.standin_calls(id)->count; }

    static Standin game;
    static PatchDll patch;
    std::wstring log_dir;
};
