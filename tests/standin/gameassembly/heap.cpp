// The stand-in game's managed objects: a few instances wired together the way
// the game holds them, laid out as the model's field offsets say. Every
// object starts with its class pointer; engine objects carry a non-null
// m_CachedPtr (0x10) until Object.Destroy clears it.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model.h"

namespace standin {

namespace {

constexpr size_t kObjectBytes = 0x100;
constexpr uint32_t kRingCapacity = 64;

std::map<std::string, void*> g_objects;
unsigned char g_native_objects[64];  // what m_CachedPtr points at
int g_native_next = 0;
std::vector<InputEventValue> g_device_events;

template <class T>
T& At(void* object, int offset) {
    return *reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}

void* Allocate(size_t bytes, const char* class_name) {
    void* object = std::calloc(1, bytes);  // never freed: tests may keep pointers across resets
    At<Class*>(object, 0) = M().FindClass(class_name);
    return object;
}

void* NewObject(const char* key, const char* class_name, bool engine_object) {
    void* object = Allocate(kObjectBytes, class_name);
    if (engine_object) At<void*>(object, 0x10) = &g_native_objects[g_native_next++ % 64];
    g_objects[key] = object;
    return object;
}

void* NewRenderTexture(const char* key, int32_t width, int32_t height) {
    void* texture = NewObject(key, "UnityEngine.RenderTexture", true);
    At<int32_t>(texture, 0x18) = width;
    At<int32_t>(texture, 0x1C) = height;
    return texture;
}

void Build() {
    g_objects.clear();
    g_device_events.clear();

    void* input_manager = NewObject("InputManager", "qvapp.Game.Input.InputManager", true);
    void* ring = NewObject("RingBuffer", "qvapp.Game.Input.RingBuffer`1", false);
    void* events = Allocate(kArrayHeader + kRingCapacity * sizeof(InputEventValue), "qvapp.Game.Input.InputEvent");
    At<uint64_t>(events, kArrayLengthOffset) = kRingCapacity;
    g_objects["EventArray"] = events;
    At<void*>(input_manager, 0x18) = ring;
    At<void*>(ring, 0x10) = events;
    NewObject("Mouse", "UnityEngine.InputSystem.InputDevice", false);
    NewObject("Pen", "UnityEngine.InputSystem.InputDevice", false);

    void* scene = NewObject("GameScene", "qvapp.Game.Scenes.GameScene", true);
    void* camera = NewObject("Camera", "UnityEngine.Camera", true);
    void* tracker = NewObject("AudioClockTracker", "qvapp.Game.Audio.AudioClockTracker", false);
    NewObject("Thread", "System.Threading.Thread", false);
    NewObject("Event", "System.Threading.ManualResetEventSlim", false);
    NewObject("AudioClockSource", "qvapp.Game.Audio.AudioClockSource", false);
    NewObject("AudioStreamHandle", "qvapp.Game.Audio.AudioStreamHandle", false);
    At<void*>(scene, 0x18) = camera;
    At<void*>(scene, 0x20) = tracker;
    At<void*>(tracker, 0x30) = scene;
    StartSceneAudio();

    NewObject("Transform", "UnityEngine.Transform", true);
    NewObject("Material", "UnityEngine.Material", true);
    NewObject("Shader", "UnityEngine.Shader", true);
    NewObject("Display", "UnityEngine.Display", false);
    void* video = NewObject("VideoPlayer", "UnityEngine.Video.VideoPlayer", true);
    NewRenderTexture("RenderTexture0", 2560, 1440);
    NewRenderTexture("RenderTexture1", 1920, 1080);
    NewRenderTexture("RenderTexture2", 2048, 1024);
    NewRenderTexture("RenderTexture3", 1024, 256);
    NewRenderTexture("RenderTexture4", 1024, 256);

    void* c2d = NewObject("C2DVideoPlayer", "qvapp.Game.UI.C2DVideoPlayer", true);
    At<void*>(c2d, 0x18) = video;
    At<void*>(c2d, 0x20) = g_objects["RenderTexture0"];
    At<void*>(c2d, 0x30) = g_objects["RenderTexture1"];
    void* mesh = NewObject("GenericMeshVideoPlayer", "qvapp.Game.UI.GenericMeshVideoPlayer", true);
    At<void*>(mesh, 0x18) = video;
    At<void*>(mesh, 0x20) = g_objects["RenderTexture2"];
    void* judgement = NewObject("JudgementLineMeshEffect", "JudgementLineMeshEffect", true);
    At<void*>(judgement, 0x18) = g_objects["RenderTexture3"];
    At<void*>(judgement, 0x20) = g_objects["RenderTexture4"];
    At<void*>(judgement, 0x28) = g_objects["Material"];

    NewObject("RuntimeRendererFeaturesAccess", "qvapp.Game.Common.Rendering.RuntimeRendererFeaturesAccess", false);
    NewObject("FMODSystem", "FMOD.System", false);
    NewObject("UniversalRenderer", "UnityEngine.Rendering.Universal.UniversalRenderer", false);
    NewObject("RenderGraph", "UnityEngine.Rendering.RenderGraphModule.RenderGraph", false);
    // An unboxed RenderTextureDescriptor: width at 0, height at 4.
    void* descriptor = std::calloc(1, 64);
    At<int32_t>(descriptor, 0) = 1920;
    At<int32_t>(descriptor, 4) = 1080;
    g_objects["Descriptor"] = descriptor;
    // An unboxed LocalKeyword (24 bytes): its keyword space, name, index.
    void* keyword = std::calloc(1, 24);
    At<void*>(keyword, 0) = &g_native_objects[62];
    At<uint32_t>(keyword, 16) = 3;
    g_objects["LocalKeyword"] = keyword;
    g_objects["LastConsumedEvent"] = std::calloc(1, sizeof(InputEventValue));
}

void EnsureBuilt() {
    if (g_objects.empty()) Build();
}

}  // namespace

void ResetHeap() { Build(); }

void StartSceneAudio() {
    void* tracker = ObjectByName("AudioClockTracker");
    void* source = ObjectByName("AudioClockSource");
    void* handle = ObjectByName("AudioStreamHandle");
    At<void*>(tracker, 0x10) = ObjectByName("Thread");  // clockThread
    At<void*>(tracker, 0x18) = ObjectByName("Event");   // wakeEvent
    At<uint8_t>(tracker, 0x20) = 1;                     // isRunning
    At<void*>(tracker, 0x28) = source;                  // source
    At<void*>(source, 0x10) = handle;                   // handle
    At<void*>(handle, 0x10) = &g_native_objects[63];    // nativeHandle
}

void* ObjectByName(const char* name) {
    EnsureBuilt();
    if (!name) return nullptr;
    auto found = g_objects.find(name);
    return found == g_objects.end() ? nullptr : found->second;
}

void* MakeString(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    void* string = Allocate(kObjectHeader + 4 + (length + 1) * 2, "System.String");
    At<int32_t>(string, kObjectHeader) = static_cast<int32_t>(length);
    for (size_t i = 0; i < length; ++i) {
        At<uint16_t>(string, kObjectHeader + 4 + static_cast<int>(i) * 2) = static_cast<unsigned char>(text[i]);
    }
    return string;
}

void QueueDeviceEvent(const InputEventValue& event) { g_device_events.push_back(event); }

void DeliverDeviceEvents() {
    std::vector<InputEventValue> pending;
    pending.swap(g_device_events);
    for (InputEventValue& event : pending) {
        auto handler = reinterpret_cast<void (*)(void*, InputEventValue*, void*, const void*)>(
            CurrentCode(SM_InputManager_OnInputSystemEvent));
        if (!handler) {
            ++g_state.script_skipped;
            continue;
        }
        handler(ObjectByName("InputManager"), &event, event.device, M().by_id[SM_InputManager_OnInputSystemEvent]);
    }
}

// The game works through the waiting events after the input system ran.
void ConsumeRing(void* input_manager) {
    if (!input_manager) return;
    void* ring = At<void*>(input_manager, 0x18);
    if (!ring) return;
    void* array = At<void*>(ring, 0x10);
    if (!array) return;
    const uint32_t capacity = static_cast<uint32_t>(At<uint64_t>(array, kArrayLengthOffset));
    if (capacity == 0) return;
    int32_t& write = At<int32_t>(ring, 0x18);
    int32_t& read = At<int32_t>(ring, 0x1C);
    while ((read & (capacity - 1)) != (write & (capacity - 1))) {
        const char* element = static_cast<char*>(array) + kArrayHeader + (read & (capacity - 1)) * sizeof(InputEventValue);
        std::memcpy(ObjectByName("LastConsumedEvent"), element, sizeof(InputEventValue));
        ++g_state.events_consumed;
        read = static_cast<int32_t>((read + 1) & (capacity - 1));
    }
}

}  // namespace standin
