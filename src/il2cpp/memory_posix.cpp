// IsExecutableAddress for the native (sanitizer) build of the portable code:
// the same question answered from /proc/self/maps.
#include <cinttypes>
#include <cstdio>

#include "il2cpp/il2cpp_api.h"

bool IsExecutableAddress(const void* address) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return false;
    const auto value = reinterpret_cast<uintptr_t>(address);
    bool executable = false;
    char line[512];
    while (std::fgets(line, sizeof line, maps)) {
        uintptr_t begin = 0, end = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end, perms) != 3) continue;
        if (value >= begin && value < end) {
            executable = perms[2] == 'x';
            break;
        }
    }
    std::fclose(maps);
    return executable;
}
