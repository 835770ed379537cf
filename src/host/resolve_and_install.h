// Resolves every target and every method the detours call, reflects the
// managed layouts, and installs the hook table.
#pragma once

struct Il2CppImage;
struct Il2CppThread;

// The managed images found by the assembly wait; "Game.dll" may be missing.
struct StartupImages {
    Il2CppImage* game = nullptr;
    Il2CppImage* game_input = nullptr;
    Il2CppImage* core_module = nullptr;
    Il2CppImage* physics_module = nullptr;
    Il2CppImage* input_system = nullptr;
};

// Detaches `attachment` once the reflection is done and sets it to null.
void ResolveAndInstall(Il2CppThread*& attachment, const StartupImages& images);
