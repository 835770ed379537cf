// Field and size queries, and the reflected ABI record with CursorMode.Locked.
#include "log/log.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"

Il2CppAbi g_abi;
int32_t g_cursor_mode_locked = -1;
bool g_cursor_mode_locked_known = false;

Il2CppField* Il2CppApi::FindField(Il2CppClass* klass, const char* name) const {
    if (!klass || !name || !class_get_field_from_name) return nullptr;
    return class_get_field_from_name(klass, name);
}

int32_t Il2CppApi::FieldOffset(Il2CppField* field) const {
    if (!field || !field_get_offset) return -1;
    // The runtime reports a size_t; its low 32 bits are the signed offset.
    return static_cast<int32_t>(static_cast<uint32_t>(field_get_offset(field)));
}

int32_t Il2CppApi::FieldOffsetByName(Il2CppClass* klass, const char* name) const {
    Il2CppField* field = FindField(klass, name);
    return field ? FieldOffset(field) : -1;
}

Il2CppClass* Il2CppApi::FieldClass(Il2CppField* field) const {
    if (!field || !field_get_type || !class_from_type) return nullptr;
    Il2CppType* type = field_get_type(field);
    return type ? class_from_type(type) : nullptr;
}

Il2CppClass* Il2CppApi::ReturnClass(Il2CppMethod* method) const {
    if (!method || !method_get_return_type || !class_from_type) return nullptr;
    Il2CppType* type = method_get_return_type(method);
    return type ? class_from_type(type) : nullptr;
}

bool Il2CppApi::StaticLiteralInt32(Il2CppClass* klass, const char* name, int32_t* value) const {
    if (!klass || !name || !value || !class_get_field_from_name || !field_static_get_value) {
        return false;
    }
    Il2CppField* field = class_get_field_from_name(klass, name);
    if (!field) return false;
    // Without the flags export the constant is trusted as named.
    if (field_get_flags) {
        constexpr int32_t kConstant = kFieldAttributeStatic | kFieldAttributeLiteral;
        if ((field_get_flags(field) & kConstant) != kConstant) return false;
    }
    int32_t buffer = 0;
    field_static_get_value(field, &buffer);
    *value = buffer;
    return true;
}

int32_t Il2CppApi::ValueSize(Il2CppClass* klass) const {
    if (!klass) return -1;
    // Asking for the first field makes the runtime finish the class's
    // layout before its sizes are read; the field itself is not needed.
    if (class_get_fields) {
        void* iterator = nullptr;
        (void)class_get_fields(klass, &iterator);
    }
    if (class_array_element_size) {
        const int32_t element_size = class_array_element_size(klass);
        if (element_size > 0) return element_size;
    }
    if (!class_value_size) return -1;
    uint32_t alignment = 0;
    return class_value_size(klass, &alignment);
}

void ReflectAbiLayout(const Il2CppApi& api, Il2CppImage* core_module) {
    g_abi.object_header_size = api.ObjectHeaderSize();
    g_abi.array_header_size = api.ArrayHeaderSize();
    Il2CppClass* object_class = api.FindClass(core_module, "UnityEngine", "Object");
    const int32_t offset = api.FieldOffsetByName(object_class, "m_CachedPtr");
    // An offset inside the header cannot be an instance field.
    if (offset >= g_abi.object_header_size) g_abi.cached_ptr_offset = offset;
}

void LogAbiSummary() {
    PatchLog::Write("[INFO] Reflected IL2CPP ABI: objectHeader=0x%X, arrayHeader=0x%X, unityCachedPtr=0x%X",
                    static_cast<unsigned>(g_abi.object_header_size),
                    static_cast<unsigned>(g_abi.array_header_size),
                    static_cast<unsigned>(g_abi.cached_ptr_offset));
}

bool ReflectCursorModeLocked(const Il2CppApi& api, Il2CppMethod* get_cursor_lock_mode) {
    static constexpr const char* kMember = "Locked";
    Il2CppClass* cursor_mode = api.ReturnClass(get_cursor_lock_mode);
    int32_t value = -1;
    if (cursor_mode && api.StaticLiteralInt32(cursor_mode, kMember, &value)) {
        g_cursor_mode_locked = value;
        g_cursor_mode_locked_known = true;
        PatchLog::Write("[OK] Reflected enum CursorMode.%s = %d", kMember, value);
        return true;
    }
    PatchLog::Write("[WARN] Could not reflect CursorMode.%s; locked-gameplay physics skip disabled", kMember);
    return false;
}
