// The bridge's two Win32-facing pieces: export lookup on the module handle
// and the memory query behind IsExecutableAddress.
#include <windows.h>

#include "il2cpp/il2cpp_api.h"

namespace {

void* LookupExport(const void* module, const char* name) {
    HMODULE handle = static_cast<HMODULE>(const_cast<void*>(module));
    return reinterpret_cast<void*>(GetProcAddress(handle, name));
}

}  // namespace

bool Il2CppApi::Resolve(const void* module) { return ResolveWith(module, &LookupExport); }

bool IsExecutableAddress(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT) return false;
    if (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
    constexpr DWORD kExecuteBits =
        PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return (info.Protect & 0xFF & kExecuteBits) != 0;
}
