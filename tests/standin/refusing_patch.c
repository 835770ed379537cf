/* A QuenvarPerfPatch.dll whose start refuses (returns 1): what the drop-in
 * loader must report when a patch will not start. */
#include <stdint.h>

__declspec(dllexport) int32_t Kinetra_Initialize(void) { return 1; }
