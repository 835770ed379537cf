#include <windows.h>

#include <algorithm>

#include "config/file_read.h"
#include "log/log.h"
#include "config/settings.h"
#include "host/environment.h"

static bool ModuleLoaded(const wchar_t* name) { return GetModuleHandleW(name) != nullptr; }

static bool ManagedHostLoaded() { return ModuleLoaded(L"coreclr.dll") || ModuleLoaded(L"hostfxr.dll"); }

static int32_t FrameworkTimeout() {
    return std::max(g_settings.init_timeout_sec.load(), g_settings.bepinex_init_timeout_sec.load());
}

bool ReadDoorstopEnabled(const std::u16string& directory) {
    std::string text;
    if (!ReadFileChunked(directory + u"\\doorstop_config.ini", 65535, text)) return false;
    return ParseDoorstopEnabled(text);
}

StartupTiming ChooseStartupTiming(const std::u16string& directory) {
    StartupTiming timing;
    switch (g_settings.bepinex_compat_mode.load()) {
        case 2: timing.framework_mode = true; break;
        case 0: timing.framework_mode = ReadDoorstopEnabled(directory) || ManagedHostLoaded(); break;
        default: break;
    }
    timing.timeout_sec = timing.framework_mode ? FrameworkTimeout() : g_settings.init_timeout_sec.load();
    return timing;
}

bool RecheckManagedHost(StartupTiming& timing) {
    if (timing.framework_mode || g_settings.bepinex_compat_mode.load() != 0) return false;
    if (!ManagedHostLoaded()) return false;
    timing.timeout_sec = FrameworkTimeout();
    PatchLog::Write(
        "[INFO] CoreCLR detected dynamically during startup; switching to BepInEx-safe timing (timeout=%ds, "
        "post_window_grace=%dms).",
        timing.timeout_sec, g_settings.bepinex_post_window_grace_ms.load());
    timing.framework_mode = true;
    return true;
}

void AnnounceEnvironment(const StartupTiming& timing) {
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        using WineVersionFn = const char* (*)();
        auto wine_get_version = reinterpret_cast<WineVersionFn>(GetProcAddress(ntdll, "wine_get_version"));
        if (wine_get_version) {
            if (const char* version = wine_get_version())
                PatchLog::Write(
                    "[INFO] Layer 9: Wine/CrossOver runtime detected (wine=%s). Layers 6+7+8 eliminate per-song "
                    "latency drift, 2K video RT bandwidth, and RT leaks.",
                    version);
        }
    }
    if (timing.framework_mode)
        PatchLog::Write(
            "[INFO] BepInEx / CoreCLR environment active: extending init timeout to %ds and deferring hooks until "
            "UnityWndClass + %dms grace.",
            timing.timeout_sec, g_settings.bepinex_post_window_grace_ms.load());
}
