// Resolves every target and every method the detours call, reflects the
// managed layouts, and installs the hook table.
#pragma once

#include "host/init_thread.h"

// Detaches `attachment` once the reflection is done and sets it to null.
void ResolveAndInstall(Il2CppThread*& attachment, const StartupImages& images);
