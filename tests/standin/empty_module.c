/* An empty module: loaded under a name a test chooses ("coreclr.dll") so
 * that the patch sees that module appear in the process. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
