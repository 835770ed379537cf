#include "il2cpp/method_slots.h"

HookSlots g_slots;
ResolvedMethods g_methods;
