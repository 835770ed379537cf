// The IL2CPP reflection exports of the stand-in, over the model. Build
// variants leave some out (STANDIN_OMIT_*) to stand for older or stripped
// runtimes.
#include <cstdlib>
#include <cstring>

#include "model.h"

using namespace standin;

namespace {

struct Domain {
    int unused;
};
struct ManagedThread {
    int id;
};

Domain g_domain;
[[maybe_unused]] ManagedThread g_main_thread{1};
thread_local ManagedThread* t_attached = nullptr;

bool Visible(const Class* klass) { return klass && klass->present && (!klass->image || klass->image->present); }

}  // namespace

#define EXPORT extern "C" __declspec(dllexport)

#ifndef STANDIN_OMIT_DOMAIN_GET
EXPORT Domain* il2cpp_domain_get() { return g_state.domain_null ? nullptr : &g_domain; }
#endif

#ifndef STANDIN_OMIT_READINESS
EXPORT Image* il2cpp_get_corlib() {
    ++g_state.get_corlib_calls;
    return g_state.corlib_null ? nullptr : M().FindImage("mscorlib.dll");
}

EXPORT ManagedThread* mono_thread_get_main() {
    ++g_state.get_main_calls;
    return g_state.hold_main_thread ? nullptr : &g_main_thread;
}
#endif

EXPORT ManagedThread* il2cpp_thread_current() { return t_attached; }

EXPORT ManagedThread* il2cpp_thread_attach(Domain* domain) {
    if (domain != &g_domain) return nullptr;
    ++g_state.attach_calls;
    if (!t_attached) t_attached = new ManagedThread{2};
    return t_attached;
}

EXPORT void il2cpp_thread_detach(ManagedThread* thread) {
    ++g_state.detach_calls;
    if (thread && thread == t_attached) {
        delete t_attached;
        t_attached = nullptr;
    }
}

#ifndef STANDIN_OMIT_DOMAIN_GET_ASSEMBLIES
EXPORT Assembly** il2cpp_domain_get_assemblies(Domain* domain, size_t* count) {
    Model& m = M();
    m.assembly_list.clear();
    if (domain == &g_domain) {
        for (Image& image : m.images) {
            if (image.present) m.assembly_list.push_back(&image.assembly);
        }
    }
    if (count) *count = m.assembly_list.size();
    return m.assembly_list.data();
}
#endif

#ifndef STANDIN_OMIT_ASSEMBLY_GET_IMAGE
EXPORT Image* il2cpp_assembly_get_image(Assembly* assembly) { return assembly ? assembly->image : nullptr; }
#endif

#ifndef STANDIN_OMIT_IMAGE_GET_NAME
EXPORT const char* il2cpp_image_get_name(Image* image) { return image ? image->reported_name.c_str() : nullptr; }
#endif

#ifndef STANDIN_OMIT_CLASS_FROM_NAME
EXPORT Class* il2cpp_class_from_name(Image* image, const char* name_space, const char* name) {
    if (!image || !image->present || !name_space || !name) return nullptr;
    for (Class& klass : M().classes) {
        if (klass.image == image && klass.present && klass.name_space == name_space &&
            klass.name == name) {
            return &klass;
        }
    }
    return nullptr;
}
#endif

#ifndef STANDIN_OMIT_METHOD_FROM_NAME
EXPORT Method* il2cpp_class_get_method_from_name(Class* klass, const char* name, int argc) {
    if (!Visible(klass)) return nullptr;
    return M().FindMethod(klass, name, argc);
}
#endif

// Iterators hold the index of the next entry plus one.
EXPORT Method* il2cpp_class_get_methods(Class* klass, void** iterator) {
    if (!Visible(klass) || !iterator) return nullptr;
    size_t index = reinterpret_cast<size_t>(*iterator);
    while (index < klass->methods.size()) {
        Method* method = klass->methods[index++];
        *iterator = reinterpret_cast<void*>(index);
        if (method->present) return method;
    }
    return nullptr;
}

EXPORT const char* il2cpp_method_get_name(Method* method) { return method ? method->name.c_str() : nullptr; }

EXPORT uint32_t il2cpp_method_get_param_count(Method* method) {
    return method ? static_cast<uint32_t>(method->params.size()) : 0;
}

EXPORT Type* il2cpp_method_get_param(Method* method, uint32_t index) {
    if (!method || index >= method->params.size()) return nullptr;
    return method->params[index];
}

EXPORT Type* il2cpp_method_get_return_type(Method* method) { return method ? method->return_type : nullptr; }

EXPORT char* il2cpp_type_get_name(Type* type) {
    if (!type) return nullptr;
    ++g_state.type_names_live;
    char* copy = static_cast<char*>(std::malloc(type->name.size() + 1));
    std::memcpy(copy, type->name.c_str(), type->name.size() + 1);
    return copy;
}

EXPORT int il2cpp_type_get_type(Type* type) { return type ? type->code : 0; }

EXPORT Class* il2cpp_type_get_class_or_element_class(Type* type) { return type ? type->klass : nullptr; }

EXPORT Class* il2cpp_class_from_type(Type* type) {
    if (!type) return nullptr;
    if (type->code == T_SZARRAY) return M().ArrayClassOf(type->klass);
    return type->klass;
}

// Only the names from il2cpp_type_get_name are allocated by this runtime.
EXPORT void il2cpp_free(void* memory) {
    ++g_state.free_calls;
    if (memory) --g_state.type_names_live;
    std::free(memory);
}

EXPORT Field* il2cpp_class_get_field_from_name(Class* klass, const char* name) {
    if (!Visible(klass)) return nullptr;
    return M().FindField(klass, name);
}

EXPORT Field* il2cpp_class_get_fields(Class* klass, void** iterator) {
    if (!Visible(klass) || !iterator) return nullptr;
    size_t index = reinterpret_cast<size_t>(*iterator);
    while (index < klass->fields.size()) {
        Field* field = klass->fields[index++];
        *iterator = reinterpret_cast<void*>(index);
        if (field->present) return field;
    }
    return nullptr;
}

EXPORT const char* il2cpp_field_get_name(Field* field) { return field ? field->name.c_str() : nullptr; }

EXPORT Type* il2cpp_field_get_type(Field* field) { return field ? field->type : nullptr; }

#ifndef STANDIN_OMIT_FIELD_FLAGS
EXPORT int il2cpp_field_get_flags(Field* field) { return field ? field->flags : 0; }
#endif

EXPORT size_t il2cpp_field_get_offset(Field* field) {
    // Sign-extended like the runtime's size_t of a negative offset.
    return field ? static_cast<size_t>(static_cast<int64_t>(field->offset)) : 0;
}

EXPORT void il2cpp_field_static_get_value(Field* field, void* out) {
    if (field && out) std::memcpy(out, &field->static_value, sizeof field->static_value);
}

EXPORT int32_t il2cpp_class_value_size(Class* klass, uint32_t* alignment) {
    if (alignment) *alignment = 8;
    return klass ? klass->value_size : 0;
}

EXPORT int il2cpp_class_array_element_size(Class* klass) { return klass ? klass->element_size : 0; }

#ifndef STANDIN_OMIT_HEADER_SIZES
EXPORT uint32_t il2cpp_object_header_size() { return kObjectHeader; }
EXPORT uint32_t il2cpp_array_object_header_size() { return kArrayHeader; }
#endif

EXPORT uint32_t il2cpp_array_length(void* array) {
    if (!array) return 0;
    uint64_t length;
    std::memcpy(&length, static_cast<char*>(array) + kArrayLengthOffset, sizeof length);
    return static_cast<uint32_t>(length);
}
