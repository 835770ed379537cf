#include "hooks/slots.h"

HookSlots g_slots;
ResolvedMethods g_methods;
