// Builds the linked model from the tables and implements the control
// interface that lets tests change it.
#include "model.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace standin {

namespace {

std::mutex g_model_mutex;
Model* g_model = nullptr;
// Replaced models stay allocated: tests may still hold their handles.
std::vector<std::unique_ptr<Model>> g_all_models;
// Images hidden from the first model on (STANDIN_INIT "hide=NAME").
std::vector<std::string> g_hidden_at_start;
bool g_first_build = true;

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    size_t end = text.find_last_not_of(' ');
    return text.substr(begin, end - begin + 1);
}

std::string FullName(const char* name_space, const char* name) {
    if (!name_space || !*name_space) return name ? name : "";
    return std::string(name_space) + "." + (name ? name : "");
}

Model* Build() {
    auto model = std::make_unique<Model>();
    Model& m = *model;
    for (size_t i = 0; i < kImageCount; ++i) {
        Image& image = m.images.emplace_back();
        image.name = kImages[i].name;
        image.reported_name = kImages[i].name;
        image.assembly.image = &image;
    }
    if (g_first_build) {
        for (const std::string& name : g_hidden_at_start) {
            if (Image* image = m.FindImage(name.c_str())) image->present = false;
        }
        g_first_build = false;
    }
    for (size_t i = 0; i < kClassCount; ++i) {
        const ClassDef& def = kClasses[i];
        Class& klass = m.classes.emplace_back();
        klass.image = m.FindImage(def.image);
        klass.name_space = def.name_space;
        klass.name = def.name;
        klass.type_code = def.type_code;
        klass.value_size = def.value_size;
        klass.element_size = def.element_size;
    }
    for (size_t i = 0; i < kFieldCount; ++i) {
        const FieldDef& def = kFields[i];
        m.AddField(m.FindClass(def.klass), def.name, def.type_code, def.type_class, def.offset, def.flags,
                   def.static_value);
    }
    for (size_t i = 0; i < kMethodCount; ++i) {
        const MethodDef& def = kMethods[i];
        m.AddMethod(m.FindClass(def.klass), def.name, def.params, def.return_type,
                    def.id >= 0 ? kCompiled[def.id] : nullptr, def.id);
    }
    g_all_models.push_back(std::move(model));
    return g_all_models.back().get();
}

}  // namespace

Model& M() {
    std::lock_guard<std::mutex> lock(g_model_mutex);
    if (!g_model) g_model = Build();
    return *g_model;
}

Image* Model::FindImage(const char* name) {
    for (Image& image : images) {
        if (name && image.name == name) return &image;
    }
    return nullptr;
}

Class* Model::FindClass(const char* full_name) {
    if (!full_name) return nullptr;
    for (Class& klass : classes) {
        if (klass.FullName() == full_name) return &klass;
    }
    return nullptr;
}

Class* Model::FindClass(const char* name_space, const char* name) {
    return FindClass(FullName(name_space, name).c_str());
}

Field* Model::FindField(Class* klass, const char* name) {
    if (!klass || !name) return nullptr;
    for (Field* field : klass->fields) {
        if (field->present && field->name == name) return field;
    }
    return nullptr;
}

Method* Model::FindMethod(Class* klass, const char* name, int32_t param_count) {
    if (!klass || !name) return nullptr;
    for (Method* method : klass->methods) {
        if (!method->present || method->name != name) continue;
        if (param_count < 0 || static_cast<int32_t>(method->params.size()) == param_count) return method;
    }
    return nullptr;
}

Class* Model::ArrayClassOf(Class* element) {
    if (!element) return nullptr;
    if (!element->array_class) {
        Class& array = classes.emplace_back();
        array.image = element->image;
        array.name_space = element->name_space;
        array.name = element->name + "[]";
        array.type_code = T_SZARRAY;
        array.value_size = kArrayHeader;
        array.element_size = 8;
        element->array_class = &array;
    }
    return element->array_class;
}

Type* Model::MakeType(const std::string& type_name) {
    std::string base = type_name;
    if (!base.empty() && base.back() == '&') base.pop_back();
    bool is_array = base.size() > 2 && base.compare(base.size() - 2, 2, "[]") == 0;
    if (is_array) base.resize(base.size() - 2);
    Class* klass = FindClass(base.c_str());
    Type& type = types.emplace_back();
    type.klass = klass;
    type.code = is_array ? T_SZARRAY : (klass ? klass->type_code : T_VALUETYPE);
    type.name = type_name;
    return &type;
}

Type* Model::MakeType(int32_t code, const char* class_name) {
    Type& type = types.emplace_back();
    type.code = code;
    type.klass = FindClass(class_name);
    type.name = class_name ? class_name : "";
    if (code == T_SZARRAY) type.name += "[]";
    return &type;
}

Method* Model::AddMethod(Class* klass, const char* name, const char* params, const char* return_type,
                         void* code, int id) {
    if (!klass || !name) return nullptr;
    Method& method = methods.emplace_back();
    method.code = code;
    method.owner = klass;
    method.name = name;
    std::string list = params ? params : "";
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string item = Trim(list.substr(start, comma - start));
        if (!item.empty()) method.params.push_back(MakeType(item));
        start = comma + 1;
    }
    method.return_type = MakeType(return_type ? return_type : "System.Void");
    method.id = id;
    klass->methods.push_back(&method);
    if (id >= 0 && id < SM_COUNT && !by_id[id]) by_id[id] = &method;
    return &method;
}

Field* Model::AddField(Class* klass, const char* name, int32_t code, const char* type_class, int32_t offset,
                       int32_t flags, int32_t static_value) {
    if (!klass || !name) return nullptr;
    Field& field = fields.emplace_back();
    field.owner = klass;
    field.name = name;
    field.type = MakeType(code, type_class);
    field.offset = offset;
    field.flags = flags;
    field.static_value = static_value;
    klass->fields.push_back(&field);
    return &field;
}

void* CurrentCode(int id) {
    if (id < 0 || id >= SM_COUNT) return nullptr;
    Method* method = M().by_id[id];
    if (!method || !method->present) return nullptr;
    // Compiled code reads the method pointer from memory on every call.
    return *static_cast<void* volatile*>(&method->code);
}

State g_state;

namespace {

struct Setting {
    const char* name;
    int64_t State::*value;
};

const Setting kSettings[] = {
    {"hold_main_thread", &State::hold_main_thread},
    {"corlib_null", &State::corlib_null},
    {"domain_null", &State::domain_null},
    {"focused", &State::focused},
    {"cursor_visible", &State::cursor_visible},
    {"cursor_lock_state", &State::cursor_lock_state},
    {"cursor_lock_mode", &State::cursor_lock_mode},
    {"screen_width", &State::screen_width},
    {"screen_height", &State::screen_height},
    {"system_width", &State::system_width},
    {"system_height", &State::system_height},
    {"platform", &State::platform},
    {"raycast_hits", &State::raycast_hits},
    {"join_result", &State::join_result},
    {"fmod_result", &State::fmod_result},
    {"keyword_enabled", &State::keyword_enabled},
    {"skip_on_drop", &State::skip_on_drop},
    {"rt_teardown", &State::rt_teardown},
    {"raise_in_event", &State::raise_in_event},
    {"raise_in_set_position", &State::raise_in_set_position},
    {"raise_in_disable_keyword", &State::raise_in_disable_keyword},
    {"uncaught_faults", &State::uncaught_faults},
    {"host_call", &State::host_call},
    {"sync_transforms_cost_us", &State::sync_transforms_cost_us},
    {"raycast_cost_us", &State::raycast_cost_us},
};

const Setting kCounters[] = {
    {"attach_calls", &State::attach_calls},
    {"detach_calls", &State::detach_calls},
    {"type_names_live", &State::type_names_live},
    {"free_calls", &State::free_calls},
    {"frames", &State::frames},
    {"script_skipped", &State::script_skipped},
    {"get_main_calls", &State::get_main_calls},
    {"get_corlib_calls", &State::get_corlib_calls},
    {"exceptions_caught", &State::exceptions_caught},
    {"last_exception_code", &State::last_exception_code},
    {"events_consumed", &State::events_consumed},
};

template <size_t N>
int64_t* Lookup(const Setting (&table)[N], const char* name) {
    for (const Setting& setting : table) {
        if (name && std::strcmp(setting.name, name) == 0) return &(g_state.*setting.value);
    }
    return nullptr;
}

Class* ClassOf(const char* name_space, const char* klass) { return M().FindClass(name_space, klass); }

}  // namespace

}  // namespace standin

using namespace standin;

extern "C" {

STANDIN_API void standin_reset(void) {
    {
        std::lock_guard<std::mutex> lock(g_model_mutex);
        g_model = Build();
    }
    g_state = State{};
    ClearCalls();
    ResetHeap();
    ResetFrameScript();
}

STANDIN_API int standin_set_image_present(const char* name, int present) {
    Image* image = M().FindImage(name);
    if (!image) return -1;
    image->present = present != 0;
    return 0;
}

STANDIN_API int standin_set_image_reported_name(const char* name, const char* reported) {
    Image* image = M().FindImage(name);
    if (!image || !reported) return -1;
    image->reported_name = reported;
    return 0;
}

STANDIN_API int standin_remove_class(const char* name_space, const char* name) {
    Class* klass = ClassOf(name_space, name);
    if (!klass) return -1;
    klass->present = false;
    return 0;
}

STANDIN_API int standin_set_class_sizes(const char* name_space, const char* name, int32_t value_size,
                                        int32_t array_element_size) {
    Class* klass = ClassOf(name_space, name);
    if (!klass) return -1;
    klass->value_size = value_size;
    klass->element_size = array_element_size;
    return 0;
}

STANDIN_API int standin_remove_field(const char* name_space, const char* klass, const char* field) {
    Field* found = M().FindField(ClassOf(name_space, klass), field);
    if (!found) return -1;
    found->present = false;
    return 0;
}

STANDIN_API int standin_rename_field(const char* name_space, const char* klass, const char* field,
                                     const char* new_name) {
    Field* found = M().FindField(ClassOf(name_space, klass), field);
    if (!found || !new_name) return -1;
    found->name = new_name;
    return 0;
}

STANDIN_API int standin_set_field(const char* name_space, const char* klass, const char* field, int32_t offset,
                                  int32_t flags) {
    Field* found = M().FindField(ClassOf(name_space, klass), field);
    if (!found) return -1;
    if (offset != INT32_MIN) found->offset = offset;
    if (flags != INT32_MIN) found->flags = flags;
    return 0;
}

STANDIN_API int standin_add_field(const char* name_space, const char* klass, const char* field, int32_t type_code,
                                  const char* type_class, int32_t offset, int32_t flags, int32_t static_value) {
    return M().AddField(ClassOf(name_space, klass), field, type_code, type_class, offset, flags, static_value)
               ? 0
               : -1;
}

STANDIN_API int standin_remove_method(const char* name_space, const char* klass, const char* method,
                                      int32_t param_count) {
    Method* found = M().FindMethod(ClassOf(name_space, klass), method, param_count);
    if (!found) return -1;
    found->present = false;
    return 0;
}

STANDIN_API void* standin_method_record(const char* name_space, const char* klass, const char* method,
                                        int32_t param_count) {
    return M().FindMethod(ClassOf(name_space, klass), method, param_count);
}

STANDIN_API void* standin_set_method_pointer(const char* name_space, const char* klass, const char* method,
                                             int32_t param_count, void* code) {
    Method* found = M().FindMethod(ClassOf(name_space, klass), method, param_count);
    if (!found) return nullptr;
    void* previous = found->code;
    found->code = code;
    return previous;
}

STANDIN_API void* standin_add_method(const char* name_space, const char* klass, const char* method,
                                     const char* params, const char* return_type, void* code) {
    int id = -1;
    for (int i = 0; i < SM_COUNT; ++i)
        if (code != nullptr && kCompiled[i] == code) id = i;
    return M().AddMethod(ClassOf(name_space, klass), method, params, return_type, code, id);
}

STANDIN_API int standin_set(const char* name, int64_t value) {
    int64_t* slot = Lookup(kSettings, name);
    if (!slot) return -1;
    *slot = value;
    return 0;
}

STANDIN_API int64_t standin_get(const char* name) {
    int64_t* slot = Lookup(kSettings, name);
    return slot ? *slot : INT64_MIN;
}

STANDIN_API int64_t standin_counter(const char* name) {
    int64_t* slot = Lookup(kCounters, name);
    return slot ? *slot : INT64_MIN;
}

STANDIN_API void* standin_object(const char* name) { return ObjectByName(name); }

}  // extern "C"

// STANDIN_INIT="switch=value;hide=IMAGE;...": settings that must hold before
// any other thread can ask the runtime anything (a patch polls as soon as the
// module is loaded).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char buffer[1024];
    const DWORD length = GetEnvironmentVariableA("STANDIN_INIT", buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) return TRUE;
    std::string items(buffer, length);
    size_t start = 0;
    while (start < items.size()) {
        size_t end = items.find(';', start);
        if (end == std::string::npos) end = items.size();
        const std::string item = items.substr(start, end - start);
        start = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "hide") {
            g_hidden_at_start.push_back(value);
        } else {
            standin_set(key.c_str(), std::strtoll(value.c_str(), nullptr, 10));
        }
    }
    return TRUE;
}
