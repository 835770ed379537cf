// A loader stand-in for standalone starts. Loads QuenvarPerfPatch.dll from
// its own directory and calls Kinetra_Initialize. Options, in any order:
//   --second-copy NAME   also load NAME (a copy of the DLL) and start it first
//   --wait-text TEXT     poll the log beside the exe for TEXT (20 s bound);
//                        prints "FOUND" or "NOTFOUND"
//   --shutdown           call Kinetra_Shutdown afterwards
//   --free-library       FreeLibrary the DLL right after the start, then wait
//                        (20 s bound) until it is unmapped; prints "UNLOADED"
//                        or "STILL_LOADED"
//   --race-host-unload N instead of the start above: one thread starts the
//                        patch as a host over and over, another loads and
//                        frees it (never its last reference), while this one
//                        loads and frees shutdown_in_dllmain.dll N times,
//                        whose DllMain shuts the patch down under the loader
//                        lock; prints "RACED starts=S unloads=N"
// Then waits (20 s bound) until the library's start-up threads have ended
// and prints "THREADS_DONE" or "THREADS_RUNNING".
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host_record.h"
#include "quenvar/host_api.h"
#include "thread_count.h"

static std::wstring Dir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/"));
}

static bool LogContains(const std::string& text) {
    FILE* f = _wfopen((Dir() + L"\\quenvar_perf_fix.log").c_str(), L"rb");
    if (!f) return false;
    std::string contents;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) contents.append(buffer, n);
    fclose(f);
    return contents.find(text) != std::string::npos;
}

template <typename Condition>
static bool Poll(Condition condition, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!condition()) {
        if (GetTickCount64() >= deadline) return false;
        Sleep(10);
    }
    return true;
}

// Starts racing a host module's unload that shuts the patch down from its
// DllMain. A start that called the loader while it held the patch's own
// start/shutdown lock would deadlock with that DllMain for good.
static void RaceHostUnload(HMODULE patch, int unloads) {
    auto start = reinterpret_cast<Kinetra_InitializeEx_fn>(GetProcAddress(patch, "Kinetra_InitializeEx"));
    HostConfig r = HostRecord();
    r.enabled = 0;  // each start-up thread ends at once
    r.log_to_file = 0;
    const int alone = ThreadCount();
    std::atomic<bool> done{false};
    std::atomic<int> starts{0};
    std::thread starter([&] {
        while (!done) starts += start(&r) == 0;
    });
    const std::wstring patch_path = Dir() + L"\\QuenvarPerfPatch.dll";
    std::thread freer([&] {
        while (!done) FreeLibrary(LoadLibraryW(patch_path.c_str()));
    });
    const std::wstring helper = Dir() + L"\\shutdown_in_dllmain.dll";
    for (int round = 0; round < unloads; ++round) {
        FreeLibrary(LoadLibraryW(helper.c_str()));
        // Every other round lets the last start-up thread end first: one that
        // is still there when the next DllMain runs cannot end under its
        // loader lock, and that shutdown waits the full bound for it.
        if (round % 2 == 1) Poll([&] { return ThreadCount() <= alone + 2; }, 5000);
    }
    done = true;
    starter.join();
    freer.join();
    std::printf("RACED starts=%d unloads=%d\n", starts.load(), unloads);
}

int main(int argc, char** argv) {
    std::string wait_text;
    std::string second_copy;
    bool shutdown = false;
    bool free_library = false;
    int race_unloads = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--wait-text") && i + 1 < argc) wait_text = argv[++i];
        else if (!std::strcmp(argv[i], "--second-copy") && i + 1 < argc) second_copy = argv[++i];
        else if (!std::strcmp(argv[i], "--shutdown")) shutdown = true;
        else if (!std::strcmp(argv[i], "--free-library")) free_library = true;
        else if (!std::strcmp(argv[i], "--race-host-unload") && i + 1 < argc) race_unloads = std::atoi(argv[++i]);
    }
    const int baseline = ThreadCount();
    HMODULE patch = LoadLibraryW((Dir() + L"\\QuenvarPerfPatch.dll").c_str());
    if (!patch) {
        std::printf("NOLOAD\n");
        return 2;
    }
    if (!second_copy.empty()) {
        HMODULE copy = LoadLibraryA((std::string(second_copy)).c_str());
        auto start = reinterpret_cast<Kinetra_Initialize_fn>(GetProcAddress(copy, "Kinetra_Initialize"));
        if (!copy || !start) return 3;
        start();
    }
    auto start = reinterpret_cast<Kinetra_Initialize_fn>(GetProcAddress(patch, "Kinetra_Initialize"));
    auto stop = reinterpret_cast<Kinetra_Shutdown_fn>(GetProcAddress(patch, "Kinetra_Shutdown"));
    if (race_unloads > 0) RaceHostUnload(patch, race_unloads);
    else std::printf("INIT %d\n", start());
    if (free_library) {
        const std::wstring path = Dir() + L"\\QuenvarPerfPatch.dll";
        FreeLibrary(patch);
        std::printf("%s\n", GetModuleHandleW(path.c_str()) ? "MAPPED_AFTER_FREE" : "UNMAPPED_AT_ONCE");
        std::printf(Poll([&] { return GetModuleHandleW(path.c_str()) == nullptr; }, 20000) ? "UNLOADED\n"
                                                                                          : "STILL_LOADED\n");
    }
    if (!wait_text.empty()) std::printf(Poll([&] { return LogContains(wait_text); }, 20000) ? "FOUND\n" : "NOTFOUND\n");
    if (shutdown) std::printf("SHUTDOWN %d\n", stop());
    std::printf(Poll([&] { return ThreadCount() <= baseline; }, 20000) ? "THREADS_DONE\n" : "THREADS_RUNNING\n");
    std::fflush(stdout);
    return 0;
}
