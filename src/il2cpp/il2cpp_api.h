// The IL2CPP runtime's reflection exports of GameAssembly.dll, looked up by
// name once per start, and the lookups built on them.
//
// One process-wide table (g_il2cpp). It is written only by the start-up
// thread before any detour exists and is read-only afterwards, so no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "il2cpp/method_shape.h"

// Opaque runtime handles; the library never looks inside them except for the
// first word of a method record (the compiled code address).
struct Il2CppDomain;
struct Il2CppAssembly;
struct Il2CppImage;
struct Il2CppClass;
struct Il2CppMethod;
struct Il2CppType;
struct Il2CppField;
struct Il2CppThread;
struct Il2CppArray;

// ECMA-335 field attribute bits the reflection tests.
inline constexpr int32_t kFieldAttributeStatic = 0x0010;
inline constexpr int32_t kFieldAttributeLiteral = 0x0040;

// Runtime type codes the reflection steps compare against.
inline constexpr int32_t kTypeBoolean = 0x02;
inline constexpr int32_t kTypeInt32 = 0x08;
inline constexpr int32_t kTypeClass = 0x12;
inline constexpr int32_t kTypeSzArray = 0x1D;

// X(member, export name, function type), in lookup order. The six required
// entries are 1, 7, 8, 9, 10 and 11.
#define QUENVAR_IL2CPP_EXPORTS(X)                                                                   \
    X(domain_get, "il2cpp_domain_get", Il2CppDomain*())                                         \
    X(get_corlib, "il2cpp_get_corlib", Il2CppImage*())                                          \
    X(thread_get_main, "mono_thread_get_main", Il2CppThread*())                                 \
    X(thread_current, "il2cpp_thread_current", Il2CppThread*())                                 \
    X(thread_attach, "il2cpp_thread_attach", Il2CppThread*(Il2CppDomain*))                      \
    X(thread_detach, "il2cpp_thread_detach", void(Il2CppThread*))                               \
    X(domain_get_assemblies, "il2cpp_domain_get_assemblies",                                        \
      Il2CppAssembly**(Il2CppDomain*, size_t*))                                                 \
    X(assembly_get_image, "il2cpp_assembly_get_image", Il2CppImage*(Il2CppAssembly*))           \
    X(image_get_name, "il2cpp_image_get_name", const char*(Il2CppImage*))                       \
    X(class_from_name, "il2cpp_class_from_name",                                                    \
      Il2CppClass*(Il2CppImage*, const char*, const char*))                                     \
    X(class_get_method_from_name, "il2cpp_class_get_method_from_name",                              \
      Il2CppMethod*(Il2CppClass*, const char*, int32_t))                                        \
    X(class_get_methods, "il2cpp_class_get_methods", Il2CppMethod*(Il2CppClass*, void**))       \
    X(method_get_name, "il2cpp_method_get_name", const char*(Il2CppMethod*))                    \
    X(method_get_param_count, "il2cpp_method_get_param_count", uint32_t(Il2CppMethod*))         \
    X(method_get_param, "il2cpp_method_get_param", Il2CppType*(Il2CppMethod*, uint32_t))        \
    X(method_get_return_type, "il2cpp_method_get_return_type", Il2CppType*(Il2CppMethod*))      \
    X(type_get_name, "il2cpp_type_get_name", char*(Il2CppType*))                                \
    X(type_get_type, "il2cpp_type_get_type", int32_t(Il2CppType*))                              \
    X(type_get_class_or_element_class, "il2cpp_type_get_class_or_element_class",                    \
      Il2CppClass*(Il2CppType*))                                                                \
    X(class_from_type, "il2cpp_class_from_type", Il2CppClass*(Il2CppType*))                     \
    X(free_memory, "il2cpp_free", void(void*))                                                  \
    X(class_get_field_from_name, "il2cpp_class_get_field_from_name",                                \
      Il2CppField*(Il2CppClass*, const char*))                                                  \
    X(class_get_fields, "il2cpp_class_get_fields", Il2CppField*(Il2CppClass*, void**))          \
    X(field_get_name, "il2cpp_field_get_name", const char*(Il2CppField*))                       \
    X(field_get_type, "il2cpp_field_get_type", Il2CppType*(Il2CppField*))                       \
    X(field_get_flags, "il2cpp_field_get_flags", int32_t(Il2CppField*))                         \
    X(field_get_offset, "il2cpp_field_get_offset", size_t(Il2CppField*))                        \
    X(field_static_get_value, "il2cpp_field_static_get_value", void(Il2CppField*, void*))       \
    X(class_value_size, "il2cpp_class_value_size", int32_t(Il2CppClass*, uint32_t*))            \
    X(class_array_element_size, "il2cpp_class_array_element_size", int32_t(Il2CppClass*))       \
    X(object_header_size, "il2cpp_object_header_size", uint32_t())                              \
    X(array_object_header_size, "il2cpp_array_object_header_size", uint32_t())                  \
    X(array_length, "il2cpp_array_length", uint32_t(Il2CppArray*))

struct Il2CppApi {
#define QUENVAR_IL2CPP_MEMBER(member, name, type) std::add_pointer_t<type> member = nullptr;
    QUENVAR_IL2CPP_EXPORTS(QUENVAR_IL2CPP_MEMBER)
#undef QUENVAR_IL2CPP_MEMBER

    const void* module_base = nullptr;  // GameAssembly.dll's module handle
    uint64_t module_size = 0;           // SizeOfImage; 0 turns off the range test

    // --- export table and runtime state ---

    // Fills the table from the module; true when the six required entries
    // exist. A null module changes nothing. Win32-facing.
    bool Resolve(const void* module);
    // Fills the table through `lookup` (export name -> address or null); the
    // part of Resolve that needs no Win32 call.
    bool ResolveWith(const void* module, void* (*lookup)(const void* module, const char* name));
    bool HasRequired() const;
    bool IsRuntimeReady() const;
    // Null when not ready, already attached, or the runtime refuses.
    Il2CppThread* AttachCurrentThread() const;
    void DetachThread(Il2CppThread* thread) const;
    int32_t ObjectHeaderSize() const;
    int32_t ArrayHeaderSize() const;
    uint32_t ArrayLength(Il2CppArray* array) const;

    // --- images, classes, methods ---

    Il2CppImage* FindImage(const char* name) const;
    Il2CppImage* CorlibImage() const;
    Il2CppClass* FindClass(Il2CppImage* image, const char* name_space, const char* class_name) const;
    Il2CppMethod* FindMethod(Il2CppImage* image, const char* name_space, const char* class_name,
                             const char* method, int32_t param_count) const;
    // The three address lookups also hand out the method record when asked.
    void* FindMethodAddress(Il2CppImage* image, const char* name_space, const char* class_name,
                            const char* method, int32_t param_count, Il2CppMethod** record = nullptr) const;
    void* FindOverloadByFirstParam(Il2CppImage* image, const char* name_space, const char* class_name,
                                   const char* method, int32_t param_count,
                                   const char* first_param_type, Il2CppMethod** record = nullptr) const;
    void* FindOverloadByParamSubstring(Il2CppImage* image, const char* name_space,
                                       const char* class_name, const char* method,
                                       uint32_t param_count, uint32_t param_index,
                                       const char* type_fragment, Il2CppMethod** record = nullptr) const;
    bool ValidateMethodPointer(const void* address, const char* label) const;
    void* ResolveMethodInfo(Il2CppMethod* method, const char* label) const;
    // The classes of `method`'s parameters and result from their type names;
    // false when the method, an export or a type name is missing, or it has
    // more than MethodShape::kMaxParams parameters.
    bool ReadMethodShape(Il2CppMethod* method, MethodShape* shape) const;

    // --- fields and sizes ---

    Il2CppField* FindField(Il2CppClass* klass, const char* name) const;
    int32_t FieldOffset(Il2CppField* field) const;
    int32_t FieldOffsetByName(Il2CppClass* klass, const char* name) const;
    Il2CppClass* FieldClass(Il2CppField* field) const;
    Il2CppClass* ReturnClass(Il2CppMethod* method) const;
    bool StaticLiteralInt32(Il2CppClass* klass, const char* name, int32_t* value) const;
    int32_t ValueSize(Il2CppClass* klass) const;
};

extern Il2CppApi g_il2cpp;

// The compiled code address a method record begins with.
inline void* MethodRecordAddress(Il2CppMethod* method) {
    return method ? *reinterpret_cast<void* const*>(method) : nullptr;
}

// Committed memory whose protection allows execution (and is neither
// no-access nor a guard page). Win32-facing; stateless.
bool IsExecutableAddress(const void* address);

// ASCII case-insensitive substring test; false when either text is empty.
bool ContainsNoCase(const char* text, const char* fragment);
// ASCII case-insensitive equality of two whole strings.
bool EqualsNoCase(const char* a, const char* b);
// Whether an image reported as `image_name` answers a request for
// `requested`: equal ignoring case, or equal once a ".dll" ending (any case)
// is dropped from whichever side has it.
bool ImageNameMatches(const char* requested, const char* image_name);
// SizeOfImage from the PE headers at `module`; false (and `size` untouched)
// when "MZ" or the "PE\0\0" signature is not where it belongs.
bool ReadPeImageSize(const void* module, uint64_t* size);

// Fills g_abi from the runtime: header sizes and UnityEngine.Object's
// m_CachedPtr offset (in `core_module`, "UnityEngine.CoreModule.dll").
// Does not log; call LogAbiSummary afterwards (another step runs between).
void ReflectAbiLayout(const Il2CppApi& api, Il2CppImage* core_module);
// "[INFO] Reflected IL2CPP ABI: ..." with the three values of g_abi.
void LogAbiSummary();
// CursorMode.Locked from the return type of InputManager.get_CursorLockMode
// (its method record, null when not found); logs the outcome.
bool ReflectCursorModeLocked(const Il2CppApi& api, Il2CppMethod* get_cursor_lock_mode);
