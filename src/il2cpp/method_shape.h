// Where a compiled method's arguments and result travel, as far as a detour
// that passes them on needs to know.
//
// In the Windows x64 convention each argument takes one position; a float or
// a double travels in that position's XMM register, everything else --
// references, integers, enums, booleans, pointers, value types (by value up
// to 8 bytes, by reference beyond) -- in its general register or stack slot.
// A detour that declares a parameter with the wrong one of these passes on
// whatever happens to be in the other register.
#pragma once

#include <cstdint>

enum class ValueClass : uint8_t { General, Single, Double };

struct MethodShape {
    static constexpr uint32_t kMaxParams = 8;
    uint32_t param_count = 0;
    ValueClass params[kMaxParams] = {};
    ValueClass result = ValueClass::General;  // also for a method without one
};

// The class of a managed type by its full name ("System.Single",
// "System.Double&", ...); null is General.
ValueClass ValueClassOfTypeName(const char* type_name);

// Calls `f.template operator()<T>()` with T the C++ type a detour declares
// for a value of class `c`: void* for a whole general register, float or
// double.
template <class F>
decltype(auto) WithValueType(ValueClass c, F&& f) {
    switch (c) {
        case ValueClass::Single:
            return f.template operator()<float>();
        case ValueClass::Double:
            return f.template operator()<double>();
        case ValueClass::General:
            break;
    }
    return f.template operator()<void*>();
}
