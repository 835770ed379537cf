// The export table's runtime queries and the image, class and method lookups.
// Everything here goes through the table's function pointers; the two
// Win32-facing pieces (export lookup, memory query) live in il2cpp_win32.cpp.
#include <cstdio>
#include <cstring>

#include "log/log.h"
#include "il2cpp/il2cpp_api.h"

// Starts with null pointers, so HasRequired is false and the lookups give null until ResolveWith
// has filled the table.
Il2CppApi g_il2cpp;

namespace {

constexpr size_t kLabelSize = 256;

// Keeps null out of the "%s" formats and of class_from_name, where a null namespace becomes the
// empty one.
const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// --- export table and runtime state ---

bool Il2CppApi::ResolveWith(const void* module, void* (*lookup)(const void*, const char*)) {
    if (!module || !lookup) return false;
    module_base = module;
    uint64_t size = 0;
    // A failed header read leaves module_size as it was; at its initial 0, ValidateMethodPointer
    // skips the range test.
    if (ReadPeImageSize(module, &size)) module_size = size;
// One assignment per export row. A name the lookup doesn't find leaves null in its member, which
// is why the optional exports are tested where they are used.
#define QUENVAR_IL2CPP_LOOKUP(member, name, type) member = reinterpret_cast<std::add_pointer_t<type>>(lookup(module, name));
    QUENVAR_IL2CPP_EXPORTS(QUENVAR_IL2CPP_LOOKUP)
#undef QUENVAR_IL2CPP_LOOKUP
    return HasRequired();
}

// These form the chain from the domain over assembly and image to class and method. Without one of
// them no lookup can work, so the rest of the table stays optional.
bool Il2CppApi::HasRequired() const {
    return domain_get && domain_get_assemblies && assembly_get_image && image_get_name &&
           class_from_name && class_get_method_from_name;
}

// The two probes count only when exported: a missing one raises no objection, while one that
// returns null means the runtime isn't up yet.
bool Il2CppApi::IsRuntimeReady() const {
    if (!HasRequired()) return false;
    if (get_corlib && !get_corlib()) return false;
    if (thread_get_main && !thread_get_main()) return false;
    return true;
}

// A non-null result is what the caller owes to DetachThread. Null needs no special case there,
// because DetachThread ignores it.
Il2CppThread* Il2CppApi::AttachCurrentThread() const {
    if (!IsRuntimeReady() || !thread_attach) return nullptr;
    // Already known to the runtime: nothing to undo later.
    if (thread_current && thread_current()) return nullptr;
    Il2CppDomain* domain = domain_get();
    if (!domain) return nullptr;
    return thread_attach(domain);
}

void Il2CppApi::DetachThread(Il2CppThread* thread) const {
    if (thread && thread_detach) thread_detach(thread);
}

// The -1 for a missing export is the same value g_abi uses for "not reflected".
int32_t Il2CppApi::ObjectHeaderSize() const {
    return object_header_size ? static_cast<int32_t>(object_header_size()) : -1;
}

int32_t Il2CppApi::ArrayHeaderSize() const {
    return array_object_header_size ? static_cast<int32_t>(array_object_header_size()) : -1;
}

// A null array and a missing export both read as length 0, so a loop over the elements simply
// doesn't run.
uint32_t Il2CppApi::ArrayLength(Il2CppArray* array) const {
    return (array && array_length) ? array_length(array) : 0;
}

// --- images, classes, methods ---

Il2CppImage* Il2CppApi::FindImage(const char* name) const {
    // Nothing is cached: each call walks the assemblies again, so an image that was absent earlier
    // can be found by a later call.
    if (!name || !IsRuntimeReady()) return nullptr;
    Il2CppDomain* domain = domain_get();
    if (!domain) return nullptr;
    size_t count = 0;
    Il2CppAssembly** assemblies = domain_get_assemblies(domain, &count);
    if (!assemblies || count == 0) return nullptr;
    for (size_t i = 0; i < count; ++i) {
        Il2CppImage* image = assembly_get_image(assemblies[i]);
        // An assembly without an image or a name is passed over and doesn't end the search.
        if (!image) continue;
        const char* image_name = image_get_name(image);
        if (!image_name) continue;
        if (ImageNameMatches(name, image_name)) return image;
    }
    return nullptr;
}

Il2CppImage* Il2CppApi::CorlibImage() const {
    if (!IsRuntimeReady()) return nullptr;
    // Where get_corlib exists, IsRuntimeReady has just had a non-null answer from it; the search
    // by name is mainly for a runtime without that export.
    if (get_corlib) {
        if (Il2CppImage* image = get_corlib()) return image;
    }
    return FindImage("mscorlib.dll");
}

// Fails without logging; the method lookups that call it write the warning themselves.
Il2CppClass* Il2CppApi::FindClass(Il2CppImage* image, const char* name_space,
                                  const char* class_name) const {
    if (!HasRequired() || !image || !class_name) return nullptr;
    return class_from_name(image, OrEmpty(name_space), class_name);
}

Il2CppMethod* Il2CppApi::FindMethod(Il2CppImage* image, const char* name_space, const char* class_name,
                                    const char* method, int32_t param_count) const {
    Il2CppClass* klass = FindClass(image, name_space, class_name);
    // A null image ends here too, since FindClass turns it into null, and is logged as a class
    // that wasn't found.
    if (!klass) {
        PatchLog::Write("[WARN] Class not found: %s.%s", OrEmpty(name_space), OrEmpty(class_name));
        return nullptr;
    }
    Il2CppMethod* found = method ? class_get_method_from_name(klass, method, param_count) : nullptr;
    if (!found) {
        PatchLog::Write("[WARN] Method not found: %s.%s::%s (params=%d)", OrEmpty(name_space),
                        class_name, OrEmpty(method), param_count);
    }
    return found;
}

void* Il2CppApi::FindMethodAddress(Il2CppImage* image, const char* name_space, const char* class_name,
                                   const char* method, int32_t param_count, Il2CppMethod** record) const {
    Il2CppMethod* found = FindMethod(image, name_space, class_name, method, param_count);
    // Set before the address is checked, so a caller can receive a record together with a null
    // address.
    if (record) *record = found;
    if (!found) return nullptr;
    char label[kLabelSize];
    // class_name and method need no OrEmpty here: FindMethod would have returned null for either
    // being null.
    std::snprintf(label, sizeof label, "%s.%s::%s(%d)", OrEmpty(name_space), class_name, method,
                  param_count);
    void* address = MethodRecordAddress(found);
    return ValidateMethodPointer(address, label) ? address : nullptr;
}

namespace {

// Both overload searches: walk the class's own methods in the runtime's
// order and take the first of that name and count whose parameter
// `param_index` has a type name accepted by `accept`.
struct OverloadQuery {
    const char* name_space;
    const char* class_name;
    const char* method;
    // Holds the int32_t of one search and the uint32_t of the other unchanged: a count of -1 stays
    // -1 and equals no method's count.
    int64_t param_count;
    uint32_t param_index;
    const char* type_text;
    bool substring;  // type name contains type_text; else equals it
};

// WalkOverloads calls these without testing them, so both searches must check here first.
// free_memory isn't needed for a match and is tested at its use.
bool OverloadExportsPresent(const Il2CppApi& api) {
    return api.class_get_methods && api.method_get_name && api.method_get_param_count &&
           api.method_get_param && api.type_get_name;
}

// The matching method record, or null; `class_found` tells the two
// failures apart.
Il2CppMethod* WalkOverloads(const Il2CppApi& api, Il2CppClass* klass, const OverloadQuery& query) {
    // The runtime keeps its position in this variable: null starts the walk, and the same variable
    // must go into each following call.
    void* iterator = nullptr;
    while (Il2CppMethod* candidate = api.class_get_methods(klass, &iterator)) {
        const char* name = api.method_get_name(candidate);
        if (!name || std::strcmp(name, query.method) != 0) continue;
        const uint32_t count = api.method_get_param_count(candidate);
        if (static_cast<int64_t>(count) != query.param_count) continue;
        // Keeps method_get_param within range. With param_count 0 and param_index 0 a method
        // passes the count test but is skipped here, as it has no parameter to compare.
        if (query.param_index >= count) continue;
        Il2CppType* type = api.method_get_param(candidate, query.param_index);
        if (!type) continue;
        char* type_name = api.type_get_name(type);
        if (!type_name) continue;
        // "System.Single" as a fragment also accepts "System.Single&"; the equality test doesn't.
        // The result must be taken before the name is freed below.
        const bool match = query.substring ? std::strstr(type_name, query.type_text) != nullptr
                                           : std::strcmp(type_name, query.type_text) == 0;
        if (api.free_memory) api.free_memory(type_name);
        // The first match wins, so a fragment that fits several overloads picks the one the
        // runtime lists first.
        if (match) return candidate;
    }
    return nullptr;
}

}  // namespace

void* Il2CppApi::FindOverloadByFirstParam(Il2CppImage* image, const char* name_space,
                                          const char* class_name, const char* method,
                                          int32_t param_count, const char* first_param_type,
                                          Il2CppMethod** record) const {
    // Cleared before the early returns, so a failed search can't leave the caller with an old
    // record.
    if (record) *record = nullptr;
    if (!OverloadExportsPresent(*this) || !method || !first_param_type) return nullptr;
    Il2CppClass* klass = FindClass(image, name_space, class_name);
    if (!klass) {
        PatchLog::Write("[WARN] Class not found: %s.%s", OrEmpty(name_space), OrEmpty(class_name));
        return nullptr;
    }
    // Index 0 and equality: the full type name of the first parameter must match, and the other
    // parameters aren't looked at.
    const OverloadQuery query{name_space, class_name, method, param_count, 0, first_param_type, false};
    if (Il2CppMethod* found = WalkOverloads(*this, klass, query)) {
        if (record) *record = found;
        char label[kLabelSize];
        std::snprintf(label, sizeof label, "%s.%s::%s(%s, ...)", OrEmpty(name_space), class_name,
                      method, first_param_type);
        // The record is already handed out; the address can still come back null when validation
        // rejects it.
        return ResolveMethodInfo(found, label);
    }
    PatchLog::Write("[WARN] Overload not found: %s.%s::%s(%s, ... params=%d)", OrEmpty(name_space),
                    class_name, method, first_param_type, param_count);
    return nullptr;
}

void* Il2CppApi::FindOverloadByParamSubstring(Il2CppImage* image, const char* name_space,
                                              const char* class_name, const char* method,
                                              uint32_t param_count, uint32_t param_index,
                                              const char* type_fragment, Il2CppMethod** record) const {
    if (record) *record = nullptr;
    if (!OverloadExportsPresent(*this) || !method || !type_fragment) return nullptr;
    Il2CppClass* klass = FindClass(image, name_space, class_name);
    if (!klass) {
        PatchLog::Write("[WARN] Class not found: %s.%s", OrEmpty(name_space), OrEmpty(class_name));
        return nullptr;
    }
    // param_index counts from 0, so index 1 tests the second parameter and needs a param_count of
    // at least 2.
    const OverloadQuery query{name_space, class_name, method, param_count, param_index, type_fragment,
                              true};
    if (Il2CppMethod* found = WalkOverloads(*this, klass, query)) {
        if (record) *record = found;
        char label[kLabelSize];
        std::snprintf(label, sizeof label, "%s.%s::%s(param[%u]~%s, params=%d)", OrEmpty(name_space),
                      class_name, method, param_index, type_fragment, static_cast<int>(param_count));
        return ResolveMethodInfo(found, label);
    }
    PatchLog::Write("[WARN] Overload not found: %s.%s::%s(param[%u]~%s, params=%d)",
                    OrEmpty(name_space), class_name, method, param_index, type_fragment,
                    static_cast<int>(param_count));
    return nullptr;
}

// Whole names are compared, so "System.Int32" or a struct's name gives General, just as a null
// name does.
ValueClass ValueClassOfTypeName(const char* type_name) {
    if (type_name == nullptr) return ValueClass::General;
    if (std::strcmp(type_name, "System.Single") == 0) return ValueClass::Single;
    if (std::strcmp(type_name, "System.Double") == 0) return ValueClass::Double;
    return ValueClass::General;  // also "System.Single&": a reference
}

// Clears the output first and fills it only on full success, so after false it holds a default
// shape and no half-read one.
bool Il2CppApi::ReadMethodShape(Il2CppMethod* method, MethodShape* shape) const {
    *shape = MethodShape{};
    if (!method || !method_get_param_count || !method_get_param || !method_get_return_type || !type_get_name)
        return false;
    const uint32_t count = method_get_param_count(method);
    // Must stay ahead of the loop that writes read.params[i]; a method with too many parameters is
    // refused, not cut short.
    if (count > MethodShape::kMaxParams) return false;
    // Fails on a null type or name, so an unreadable type isn't passed off as General. The name is
    // freed only after it has been classified.
    auto class_of = [&](Il2CppType* type, ValueClass* out) {
        char* name = type ? type_get_name(type) : nullptr;
        if (!name) return false;
        *out = ValueClassOfTypeName(name);
        if (free_memory) free_memory(name);
        return true;
    };
    MethodShape read;
    read.param_count = count;
    for (uint32_t i = 0; i < count; ++i)
        if (!class_of(method_get_param(method, i), &read.params[i])) return false;
    // The result counts like a parameter: without a readable return type the whole read fails. A
    // void method gives General.
    if (!class_of(method_get_return_type(method), &read.result)) return false;
    *shape = read;
    return true;
}

// Judges the address by its value and memory protection without calling it, and logs the outcome
// in each case; a null address is refused first.
bool Il2CppApi::ValidateMethodPointer(const void* address, const char* label) const {
    label = OrEmpty(label);
    if (!address) {
        PatchLog::Write("[WARN] Null method pointer for %s", label);
        return false;
    }
    const auto value = reinterpret_cast<uintptr_t>(address);
    const auto base = reinterpret_cast<uintptr_t>(module_base);
    // The end is exclusive: with base 0x1000 and size 0x200, 0x11FF is inside and 0x1200 goes on
    // to the executable test. With size 0 any non-null address is accepted here.
    if (module_size == 0 || (base <= value && value < base + module_size)) {
        PatchLog::Write("[OK] Resolved %s -> 0x%llx (RVA 0x%llx)", label,
                        static_cast<unsigned long long>(value),
                        static_cast<unsigned long long>(value - base));
        return true;
    }
    // An address outside the module is still accepted when its memory is executable. The log gives
    // no RVA, which would mean nothing outside the module.
    if (IsExecutableAddress(address)) {
        PatchLog::Write("[INFO] Resolved %s -> 0x%llx (external executable trampoline outside "
                        "GameAssembly.dll)",
                        label, static_cast<unsigned long long>(value));
        return true;
    }
    PatchLog::Write("[WARN] Method pointer 0x%llx outside GameAssembly.dll and not executable for %s",
                    static_cast<unsigned long long>(value), label);
    return false;
}

// A null method returns without a log line, while a record whose first word is null is logged by
// ValidateMethodPointer.
void* Il2CppApi::ResolveMethodInfo(Il2CppMethod* method, const char* label) const {
    if (!method) return nullptr;
    void* address = MethodRecordAddress(method);
    return ValidateMethodPointer(address, label ? label : "<method>") ? address : nullptr;
}
