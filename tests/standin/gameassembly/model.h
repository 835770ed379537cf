// The stand-in runtime's model: tables of data (model_data.cpp) turned into
// linked records at first use. The records are the handles the IL2CPP
// exports hand out.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "../standin_api.h"

namespace standin {

// Managed object layout of this runtime.
inline constexpr int32_t kObjectHeader = 0x10;  // class pointer, monitor
inline constexpr int32_t kArrayHeader = 0x20;   // + bounds, 64-bit length at 0x18
inline constexpr int32_t kArrayLengthOffset = 0x18;

// Type codes used by the tables.
enum : int32_t {
    T_VOID = 0x01, T_BOOL = 0x02, T_CHAR = 0x03, T_I4 = 0x08, T_U4 = 0x09, T_I8 = 0x0A,
    T_U8 = 0x0B, T_R4 = 0x0C, T_R8 = 0x0D, T_STRING = 0x0E, T_VALUETYPE = 0x11,
    T_CLASS = 0x12, T_I = 0x18, T_OBJECT = 0x1C, T_SZARRAY = 0x1D,
};

// Field attributes.
enum : int32_t {
    F_PRIVATE = 0x0001, F_PUBLIC = 0x0006, F_STATIC = 0x0010, F_LITERAL = 0x0040,
    F_HAS_DEFAULT = 0x8000, F_ENUM_VALUE = 0x0606,
    F_CONST = F_PUBLIC | F_STATIC | F_LITERAL | F_HAS_DEFAULT,
};

// --- the tables ---

struct ImageDef {
    const char* name;
};

struct ClassDef {
    const char* image;
    const char* name_space;
    const char* name;
    int32_t type_code;      // code of a value of this class: T_CLASS, T_VALUETYPE, T_I4, ...
    int32_t value_size;     // il2cpp_class_value_size
    int32_t element_size;   // il2cpp_class_array_element_size
};

struct FieldDef {
    const char* klass;       // full name of the owner ("ns.Name", or "Name")
    const char* name;
    int32_t type_code;
    const char* type_class;  // full name of the field's class, or the element class of an array
    int32_t offset;          // object header included
    int32_t flags;
    int32_t static_value;    // what il2cpp_field_static_get_value reads
};

struct MethodDef {
    const char* klass;
    const char* name;
    const char* params;       // comma-separated type names
    const char* return_type;  // type name
    int id;                   // StandinMethodId, or -1
};

extern const ImageDef kImages[];
extern const size_t kImageCount;
extern const ClassDef kClasses[];
extern const size_t kClassCount;
extern const FieldDef kFields[];
extern const size_t kFieldCount;
extern const MethodDef kMethods[];
extern const size_t kMethodCount;

// --- the linked records ---

struct Class;

struct Type {
    int32_t code;
    Class* klass;  // the class, or the element class of an array
    std::string name;
};

struct Image;

struct Assembly {
    Image* image;
};

struct Image {
    std::string name;           // the name tests address it by
    std::string reported_name;  // what il2cpp_image_get_name answers
    bool present = true;
    Assembly assembly{this};
};

struct Field {
    Class* owner;
    std::string name;
    Type* type;
    int32_t offset;
    int32_t flags;
    int32_t static_value;
    bool present = true;
};

// A method record: the compiled address must stay the first member.
struct Method {
    void* code;
    Class* owner;
    std::string name;
    std::vector<Type*> params;
    Type* return_type;
    int id;
    bool present = true;
};

struct Class {
    Image* image;
    std::string name_space;
    std::string name;
    int32_t type_code;
    int32_t value_size;
    int32_t element_size;
    bool present = true;
    std::vector<Field*> fields;
    std::vector<Method*> methods;
    Class* array_class = nullptr;  // T[] of this class, made on demand

    std::string FullName() const { return name_space.empty() ? name : name_space + "." + name; }
};

struct Model {
    std::deque<Image> images;
    std::deque<Class> classes;
    std::deque<Field> fields;
    std::deque<Method> methods;
    std::deque<Type> types;
    std::vector<Assembly*> assembly_list;  // rebuilt per il2cpp_domain_get_assemblies
    Method* by_id[SM_COUNT] = {};

    Image* FindImage(const char* name);
    Class* FindClass(const char* full_name);
    Class* FindClass(const char* name_space, const char* name);
    Field* FindField(Class* klass, const char* name);
    Method* FindMethod(Class* klass, const char* name, int32_t param_count);
    Type* MakeType(const std::string& type_name);
    Type* MakeType(int32_t code, const char* class_name);
    Class* ArrayClassOf(Class* element);
    Method* AddMethod(Class* klass, const char* name, const char* params, const char* return_type,
                      void* code, int id);
    Field* AddField(Class* klass, const char* name, int32_t code, const char* type_class,
                    int32_t offset, int32_t flags, int32_t static_value);
};

// The current model; built on first use, replaced by standin_reset.
Model& M();

// The compiled functions, indexed by StandinMethodId.
extern void* const kCompiled[SM_COUNT];

// Call bookkeeping shared by the compiled methods.
extern StandinCallRecord g_calls[SM_COUNT];
void ClearCalls();
// Busy-waits `us` microseconds (a stand-in for engine work).
void Spin(int64_t us);

// Switch values (standin_set) and counters.
struct State {
    int64_t hold_main_thread = 0;
    int64_t corlib_null = 0;
    int64_t domain_null = 0;
    int64_t focused = 1;
    int64_t cursor_visible = 1;
    int64_t cursor_lock_state = 0;
    int64_t cursor_lock_mode = 0;  // what InputManager.get_CursorLockMode answers
    int64_t screen_width = 1920;
    int64_t screen_height = 1080;
    int64_t system_width = 2560;
    int64_t system_height = 1440;
    int64_t platform = 2;  // WindowsPlayer
    int64_t raycast_hits = 1;
    int64_t join_result = 1;
    int64_t fmod_result = 0;
    int64_t keyword_enabled = 0;
    int64_t skip_on_drop = 0;
    int64_t rt_teardown = 0;  // 0 drop the texture fields (the leak), 1 keep them, 2 destroy and clear
    int64_t raise_in_event = 0;  // the next OnInputSystemEvent raises this kind (RaiseKind), once
    int64_t raise_in_set_position = 0;     // likewise the next Transform.set_localPosition
    int64_t raise_in_disable_keyword = 0;  // likewise the next Material.DisableKeyword(LocalKeyword)
    // The player loop's catch lets everything pass: the game's exceptions and
    // faults go on to the process's unhandled-exception filter.
    int64_t uncaught_faults = 0;
    int64_t host_call = 0;       // address of a void(void) function the script's host_call step calls
    // Engine costs: these methods busy-wait this many microseconds per call,
    // so a call the patch saves saves real time (the A/B comparison's tests).
    int64_t sync_transforms_cost_us = 0;
    int64_t raycast_cost_us = 0;
    // counters
    int64_t attach_calls = 0;
    int64_t detach_calls = 0;
    int64_t type_names_live = 0;
    int64_t free_calls = 0;
    int64_t frames = 0;
    int64_t script_skipped = 0;
    int64_t get_main_calls = 0;
    int64_t get_corlib_calls = 0;
    int64_t events_consumed = 0;
    int64_t exceptions_caught = 0;    // by the player loop (standin_run_frames)
    int64_t last_exception_code = 0;  // the last one it caught
};
extern State g_state;

// Exceptions as the real game raises them (game_exceptions.cpp): a managed
// exception of an MSVC-built game, or a null read.
enum RaiseKind : int64_t { kRaiseNone = 0, kRaiseManaged = 1, kRaiseAccessViolation = 2 };
void RaiseGameException(int64_t kind);

// Managed objects of the stand-in (heap.cpp).
void ResetHeap();
void* ObjectByName(const char* name);
// The scene starts its song: the audio clock tracker gets its thread, wake
// event, running flag and stream resource (again).
void StartSceneAudio();

// The frame script (frame_script.cpp): steps for InputManager.Update and
// steps for GameScene.Update.
void RunFrameScript(void* input_manager);
void RunSceneScript(void* scene);
void ResetFrameScript();
// The "gate" step: waits while a test holds the gate closed (update_gate.cpp).
void PassUpdateGate();

// Input the stand-in's input system delivers at its next update.
struct InputEventValue {  // the unboxed qvapp.Game.Input.InputEvent, 40 bytes
    void* device;
    double time;
    int32_t type;
    float x, y;
    float dx, dy;
    uint8_t replayed;
    uint8_t pad[3];
};
static_assert(sizeof(InputEventValue) == 40);
void QueueDeviceEvent(const InputEventValue& event);
void DeliverDeviceEvents();            // inside InputSystem.Update
void ConsumeRing(void* input_manager);  // at the end of InputManager.Update
void* MakeString(const char* text);     // a managed string object

// The compiled address currently in the record of `id`, read the way
// compiled game code reads a method pointer; null when removed.
void* CurrentCode(int id);

}  // namespace standin

// Runs fn(context) inside the player loop's catch (player_loop_win64.S):
// returns 0, or the code of the game exception that abandoned it.
extern "C" int64_t standin_player_loop_call(void (*fn)(void*), void* context);
