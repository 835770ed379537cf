// Loader environment: plain start or the mod framework (UnityDoorstop +
// BepInEx on CoreCLR), which needs longer time-outs and deferred hooks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct StartupTiming {
    bool framework_mode = false;
    int32_t timeout_sec = 0;
};

// The `enabled` key of "doorstop_config.ini" under [General] or
// [UnityDoorstop]; portable.
bool ParseDoorstopEnabled(std::string_view text);

bool ReadDoorstopEnabled(const std::u16string& directory);
StartupTiming ChooseStartupTiming(const std::u16string& directory);
// True when it switched to framework mode now.
bool RecheckManagedHost(StartupTiming& timing);
void AnnounceEnvironment(const StartupTiming& timing);
