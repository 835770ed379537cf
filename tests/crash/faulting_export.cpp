// Only in the test build of the DLL: a fault in the patch's own code on the
// caller's thread, with no detour of the patch on the way.
#include <cstdint>

namespace {
volatile uintptr_t g_nowhere = 0;
}

extern "C" void Kinetra_TestFault(void) { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }
