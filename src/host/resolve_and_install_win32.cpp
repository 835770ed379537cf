#include "host/resolve_and_install.h"

#include "il2cpp/il2cpp_api.h"

void ResolveAndInstall(Il2CppThread* attachment, const StartupImages&) {
    g_il2cpp.DetachThread(attachment);
}
