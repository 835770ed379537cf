// The faults the patch must survive, one row each, every row a stand-in game
// process of its own: a runtime without a required export, optional images
// missing, reflected classes and fields missing, another patcher's jump on
// each hooked prologue, a peer holding the install mutex, a stop in each
// start-up wait, a log that cannot be written, a log callback that pushes
// settings. Each row checks that the game process lived to its end, every
// warning and error the patch wrote (exactly these, in this order), the lines
// the row is about, and the hook count of the "[READY]" line (or that there
// is none).
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win_test_util.h"

namespace {

using Strings = std::vector<std::string>;

// What one run of StandinGame.exe left behind.
struct GameRun {
    int status = -1;
    Strings output;                               // its stdout lines
    std::vector<std::pair<int, std::string>> log;  // (level, message); level -1 for file lines

    bool HasOutput(const std::string& line) const {
        for (const std::string& l : output)
            if (l == line) return true;
        return false;
    }
    size_t Whole(const std::string& text) const {
        size_t n = 0;
        for (const auto& [level, message] : log) n += message == text;
        return n;
    }
    size_t Messages(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& [level, message] : log) n += message.rfind(prefix, 0) == 0;
        return n;
    }
    // The number after "<prefix><method> " in the output, or -1.
    long long Count(const std::string& prefix, const std::string& method) const {
        const std::string head = prefix + method + " ";
        for (const std::string& l : output)
            if (l.rfind(head, 0) == 0) return std::stoll(l.substr(head.size()));
        return -1;
    }
    std::string Dump() const {
        std::string text;
        for (const std::string& l : output) text += l + "\n";
        return text;
    }
};

struct Row {
    std::string name;
    Strings args;               // StandinGame.exe options
    Strings problems;           // every "[WARN]" and "[ERROR]" message, in order
    int hooks = -1;             // the "[READY]" count; -1: the start ends without that line
    Strings messages;           // further messages that must appear, whole
    Strings output;             // StandinGame.exe output lines that must appear
    Strings absent;             // no message may contain these
    std::string last;           // the last message begins with this
    std::string variant;        // GameAssembly.dll build variant
    std::string ini;            // a standalone start with this settings file
    std::function<void()> prepare;
    std::function<void(const GameRun&)> check;
};

std::string Ready(int hooks) {
    return "[READY] Installed and activated " + std::to_string(hooks) +
           " optimization hooks. Init thread exiting (0 background threads).";
}

// A host start that finds the engine window at once and logs to the callback only.
Strings Host(Strings extra = {}) {
    Strings args = {"--start=host", "--window", "--cfg:bepinex_post_window_grace_ms=0", "--cfg:log_to_file=0",
                    "--wait-ms=40000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// ... that waits for "[READY]", runs two frames through the hooks and shuts down.
Strings HostReady(const Strings& extra = {}) {
    Strings args = Host({"--wait-text=[READY]", "--frames=2", "--shutdown"});
    args.insert(args.end(), extra.begin(), extra.end());  // later options win
    return args;
}

// A row whose start goes on to "[READY]" with `hooks` hooks.
Row Survives(std::string name, Strings extra, Strings problems, int hooks, Strings messages = {}) {
    Row row;
    row.name = std::move(name);
    row.args = HostReady(extra);
    row.problems = std::move(problems);
    row.hooks = hooks;
    row.messages = std::move(messages);
    row.output = {"FRAMES 2", "SHUTDOWN 0"};
    return row;
}

std::string Warn(const std::string& text) { return "[WARN] " + text; }
std::string ClassNotFound(const std::string& name) { return Warn("Class not found: " + name); }

constexpr const char* kLayer4Layout = "[WARN] Dynamic InputEvent layout incomplete; Layer 4 safely disabled (other layers unaffected)";
constexpr const char* kLayer4Ring = "[WARN] Could not reflect RingBuffer<InputEvent> fields; Layer 4 safely disabled";
constexpr const char* kLayer6 = "[WARN] Could not reflect GameScene audio clock tracker; Layer 6 safely disabled";
constexpr const char* kCursorMode = "[WARN] Could not reflect CursorMode.Locked; locked-gameplay physics skip disabled";
constexpr const char* kNoExports = "[ERROR] Failed to resolve il2cpp_* APIs from GameAssembly.dll";

void AddExportRows(std::vector<Row>& rows) {
    for (const char* variant : {"no_domain_get", "no_domain_get_assemblies", "no_assembly_get_image",
                                "no_image_get_name", "no_class_from_name", "no_method_from_name"}) {
        Row row;
        row.name = std::string("required export missing: ") + variant;
        row.variant = variant;
        row.args = Host({"--wait-text=[ERROR]", "--shutdown"});
        row.problems = {kNoExports};
        row.output = {"SHUTDOWN 0"};
        row.absent = {"[OK] GameAssembly.dll"};
        rows.push_back(row);
    }
}

void AddImageRows(std::vector<Row>& rows) {
    // Game.dll carries the scene, the keyword rows that need its update, and
    // the three components of Layer 8.
    rows.push_back(Survives("optional image missing: Game.dll", {"--standin-init=hide=Game.dll"},
                            {"[WARN] Game.dll or mscorlib.dll unavailable; Layer 6 safely disabled"}, 27));
    rows.push_back(Survives("optional image missing: UnityEngine.VideoModule.dll",
                            {"--standin-init=hide=UnityEngine.VideoModule.dll"}, {}, 34));
    for (const char* image : {"Game.Common.Rendering.dll", "FMODUnity.dll", "Unity.RenderPipelines.Universal.Runtime.dll"})
        rows.push_back(Survives(std::string("optional image missing: ") + image,
                                {std::string("--standin-init=hide=") + image}, {}, 36));
}

void AddReflectionRows(std::vector<Row>& rows) {
    const std::string abi = "[INFO] Reflected IL2CPP ABI: objectHeader=0x10, arrayHeader=0x20, unityCachedPtr=";
    const std::string tracker = "[OK] Reflected GameScene audio clock tracker: field=+0x20 (thread=+0x10, mre=+0x18, "
                                "running=+0x20, inner=";
    // Classes. Object also takes Object.Destroy, which Layer 8 needs.
    rows.push_back(Survives("class missing: UnityEngine.Object", {"--remove-class=UnityEngine:Object"},
                            {ClassNotFound("UnityEngine.Object")}, 34, {abi + "0xFFFFFFFF"}));
    rows.push_back(Survives("class missing: UnityEngine.CursorMode", {"--remove-class=UnityEngine:CursorMode"},
                            {kCursorMode}, 37));
    rows.push_back(Survives("class missing: UnityEngine.RenderTextureDescriptor",
                            {"--remove-class=UnityEngine:RenderTextureDescriptor"}, {}, 36));
    rows.push_back(Survives("class missing: UnityEngine.RenderTexture", {"--remove-class=UnityEngine:RenderTexture"},
                            Strings(5, ClassNotFound("UnityEngine.RenderTexture")), 34));
    rows.push_back(Survives("class missing: InputEvent", {"--remove-class=qvapp.Game.Input:InputEvent"},
                            {"[WARN] Could not inspect InputManager/InputEvent classes; Layer 4 disabled"}, 36));
    rows.push_back(Survives("class missing: GameScene", {"--remove-class=qvapp.Game.Scenes:GameScene"},
                            {ClassNotFound("qvapp.Game.Scenes.GameScene"), ClassNotFound("qvapp.Game.Scenes.GameScene"),
                             kLayer6},
                            30));
    for (const char* name : {"Thread", "ManualResetEventSlim"})
        rows.push_back(Survives(std::string("class missing: System.Threading.") + name,
                                {std::string("--remove-class=System.Threading:") + name},
                                {ClassNotFound(std::string("System.Threading.") + name), kLayer6}, 37));
    for (const char* name : {"C2DVideoPlayer", "GenericMeshVideoPlayer"})
        rows.push_back(Survives(std::string("class missing: ") + name,
                                {std::string("--remove-class=qvapp.Game.UI:") + name},
                                {ClassNotFound(std::string("qvapp.Game.UI.") + name)}, 36));
    rows.push_back(Survives("class missing: JudgementLineMeshEffect", {"--remove-class=:JudgementLineMeshEffect"},
                            {ClassNotFound(".JudgementLineMeshEffect")}, 36));
    {
        Row row;
        row.name = "class missing: InputManager";
        row.args = Host({"--remove-class=qvapp.Game.Input:InputManager", "--wait-text=[ERROR]", "--shutdown"});
        row.problems = {ClassNotFound("qvapp.Game.Input.InputManager"), ClassNotFound("qvapp.Game.Input.InputManager"),
                        ClassNotFound("qvapp.Game.Input.InputManager"), kCursorMode,
                        "[WARN] Could not inspect InputManager/InputEvent classes; Layer 4 disabled",
                        "[ERROR] Essential symbol InputManager.Update could not be resolved; aborting."};
        row.output = {"SHUTDOWN 0"};
        rows.push_back(row);
    }

    // Fields.
    rows.push_back(Survives("field missing: Object.m_CachedPtr", {"--remove-field=UnityEngine:Object:m_CachedPtr"}, {},
                            37, {abi + "0xFFFFFFFF"}));
    rows.push_back(Survives("field missing: CursorMode.Locked", {"--remove-field=UnityEngine:CursorMode:Locked"},
                            {kCursorMode}, 37));
    for (const char* field : {"<width>k__BackingField", "<height>k__BackingField"})
        rows.push_back(Survives(std::string("field missing: RenderTextureDescriptor.") + field,
                                {std::string("--remove-field=UnityEngine:RenderTextureDescriptor:") + field}, {}, 36));
    rows.push_back(Survives("field missing: InputManager.inputEventRingBuffer",
                            {"--remove-field=qvapp.Game.Input:InputManager:inputEventRingBuffer"},
                            {"[WARN] Could not inspect inputEventRingBuffer field; Layer 4 disabled"}, 36));
    for (const char* field :
         {"TargetDevice", "StopwatchTime", "EventType", "Vector2Value", "DeltaVector2Value", "IsReplayed"})
        rows.push_back(Survives(std::string("field missing: InputEvent.") + field,
                                {std::string("--remove-field=qvapp.Game.Input:InputEvent:") + field}, {kLayer4Layout},
                                36));
    rows.push_back(Survives("field missing: InputEventType.MousePosition",
                            {"--remove-field=qvapp.Game.Input:InputEventType:MousePosition"}, {kLayer4Layout}, 36));
    for (const char* field : {"x", "y"})
        rows.push_back(Survives(std::string("field missing: Vector2.") + field,
                                {std::string("--remove-field=UnityEngine:Vector2:") + field}, {kLayer4Layout}, 36));
    for (const char* field : {"buffer", "writeIndex", "readIndex"})
        rows.push_back(Survives(std::string("field missing: RingBuffer.") + field,
                                {std::string("--remove-field=qvapp.Game.Input:RingBuffer`1:") + field}, {kLayer4Ring},
                                36));
    rows.push_back(Survives("field missing: GameScene.audioClock",
                            {"--remove-field=qvapp.Game.Scenes:GameScene:audioClock"}, {kLayer6}, 37));
    for (const char* field : {"clockThread", "wakeEvent", "isRunning"})
        rows.push_back(Survives(std::string("field missing: AudioClockTracker.") + field,
                                {std::string("--remove-field=qvapp.Game.Audio:AudioClockTracker:") + field}, {kLayer6},
                                37));
    // Without the inner stream the tracker is still found; only the dispose goes.
    rows.push_back(Survives("field missing: AudioClockTracker.source",
                            {"--remove-field=qvapp.Game.Audio:AudioClockTracker:source"}, {}, 37,
                            {tracker + "+0xFFFFFFFF/+0xFFFFFFFF) -> Layer 6 active"}));
    rows.push_back(Survives("field missing: AudioClockSource.handle",
                            {"--remove-field=qvapp.Game.Audio:AudioClockSource:handle"}, {}, 37,
                            {tracker + "+0xFFFFFFFF/+0xFFFFFFFF) -> Layer 6 active"}));
    // A component without render-texture fields leaves its teardown unhooked.
    rows.push_back(Survives("fields missing: C2DVideoPlayer render textures",
                            {"--remove-field=qvapp.Game.UI:C2DVideoPlayer:renderTexture",
                             "--remove-field=qvapp.Game.UI:C2DVideoPlayer:blurTexture"},
                            {}, 36));
    rows.push_back(Survives("field missing: GenericMeshVideoPlayer.targetTexture",
                            {"--remove-field=qvapp.Game.UI:GenericMeshVideoPlayer:targetTexture"}, {}, 36));
    rows.push_back(Survives("fields missing: JudgementLineMeshEffect render textures",
                            {"--remove-field=:JudgementLineMeshEffect:lineTexture",
                             "--remove-field=:JudgementLineMeshEffect:glowTexture"},
                            {}, 36));
}

// Every hooked method: its hook label, the stand-in's method and a frame
// that calls it.
struct HookedMethod {
    const char* label;
    const char* method;
    const char* script;
};
const HookedMethod kHookedMethods[] = {
    {"InputManager.Update", "InputManager.Update()", "input_system_update"},
    {"InputManager.OnInputSystemEvent", "InputManager.OnInputSystemEvent(InputEvent&,InputDevice)",
     "mouse 1 2, input_system_update"},
    {"InputSystem.Update", "InputSystem.Update()", "input_system_update"},
    {"Physics.SyncTransforms", "Physics.SyncTransforms()", "sync_transforms"},
    {"Physics.RaycastNonAlloc(Ray,...)", "Physics.RaycastNonAlloc(Ray,RaycastHit[],float,int)", "raycast"},
    {"Camera.ScreenPointToRay(Vector3)", "Camera.ScreenPointToRay(Vector3)", "screen_ray 1 2"},
    {"Cursor.set_visible", "Cursor.set_visible(bool)", "set_visible 0, set_visible 1"},
    {"Cursor.set_lockState", "Cursor.set_lockState(CursorMode)", "set_lock_state 1, set_lock_state 0"},
    {"Display.get_main", "Display.get_main()", "display"},
    {"Display.get_systemWidth", "Display.get_systemWidth()", "display"},
    {"Display.get_systemHeight", "Display.get_systemHeight()", "display"},
    {"Screen.get_width", "Screen.get_width()", "screen"},
    {"Screen.get_height", "Screen.get_height()", "screen"},
    {"Application.get_platform", "Application.get_platform()", "platform"},
    {"Transform.get_position", "Transform.get_position()", "get_position"},
    {"Transform.get_localPosition", "Transform.get_localPosition()", "get_local_position"},
    {"Transform.set_localPosition", "Transform.set_localPosition(Vector3)", "set_local_position 1 2 3"},
    {"Material.SetFloat(int,float)", "Material.SetFloat(int,float)", "set_float 7 0.5"},
    {"Material.SetTextureOffset(int,Vector2)", "Material.SetTextureOffset(int,Vector2)", "set_texture_offset 2 0.1 0.2"},
    {"Material.set_color", "Material.set_color(Color)", "set_color 1 0 0 1"},
    {"Component.get_transform", "Component.get_transform()", "get_transform"},
    {"GameScene.OnDestroy", "GameScene.OnDestroy()", "scene_destroy"},
    {"GameScene.Update", "GameScene.Update()", "scene_update"},
    {"Material.DisableKeyword(LocalKeyword)", "Material.DisableKeyword(LocalKeyword&)", "disable_keyword"},
    {"Material.EnableKeyword(LocalKeyword)", "Material.EnableKeyword(LocalKeyword&)", "enable_keyword"},
    {"Material.SetKeyword(LocalKeyword,bool)", "Material.SetKeyword(LocalKeyword&,bool)", "set_keyword 1"},
    {"Material.IsKeywordEnabled(LocalKeyword)", "Material.IsKeywordEnabled(LocalKeyword&)", "is_keyword_enabled"},
    {"Material.set_shader", "Material.set_shader(Shader)", "set_shader"},
    {"UniversalRenderer.CreateRenderGraphTexture(RenderTextureDescriptor)",
     "UniversalRenderer.CreateRenderGraphTexture(RenderGraph,RenderTextureDescriptor,string,bool,FilterMode,"
     "TextureWrapMode)",
     "create_rt _BossColor 1920 1080"},
    {"VideoPlayer.set_targetTexture", "VideoPlayer.set_targetTexture(RenderTexture)", "video_target 0"},
    {"VideoPlayer.Prepare", "VideoPlayer.Prepare()", "video_prepare"},
    {"VideoPlayer.Play", "VideoPlayer.Play()", "video_play"},
    {"RuntimeRendererFeaturesAccess.SetBlur", "RuntimeRendererFeaturesAccess.SetBlur(bool,float,bool)", "set_blur 0"},
    {"C2DVideoPlayer.OnDestroy", "C2DVideoPlayer.OnDestroy()", "c2d_destroy"},
    {"GenericMeshVideoPlayer.OnDestroy", "GenericMeshVideoPlayer.OnDestroy()", "mesh_destroy"},
    {"JudgementLineMeshEffect.OnDisable", "JudgementLineMeshEffect.OnDisable()", "judgement_disable"},
    {"FMOD.System.setDSPBufferSize", "FMOD.System.setDSPBufferSize(uint,int)", "fmod_dsp"},
};
static_assert(sizeof kHookedMethods / sizeof kHookedMethods[0] == 37, "one entry per hook");

// Another patcher hooked the method first. The patch reports the jump and
// hooks over it; every call of the game reaches the other patcher's code
// exactly once, also after the shutdown has handed the prologue back to it.
void AddForeignJumpRows(std::vector<Row>& rows) {
    for (const HookedMethod& m : kHookedMethods) {
        // With every Layer off each call goes on to the game's method.
        Row row = Survives(std::string("foreign jump on ") + m.label,
                           {std::string("--foreign-hook=") + m.method, std::string("--script=") + m.script,
                            "--cfg:fix_physics_raycast=0", "--cfg:fix_cursor_spam=0", "--cfg:cache_display_metrics=0",
                            "--cfg:coalesce_menu_mouse=0", "--cfg:batch_gameplay_visuals=0",
                            "--cfg:fix_audio_thread_leak=0", "--cfg:optimize_video_player=0", "--cfg:fix_rt_leak=0",
                            "--cfg:fix_boss_vfx_keyword_thrash=0", "--print-calls", "--frames-after-shutdown=2"},
                           {}, 37,
                           {std::string("[INFO] Target ") + m.label +
                            " already hooked externally (E9 near jmp); chaining via MinHook trampoline"});
        row.output.push_back("FRAMES_AFTER 2");
        const std::string method = m.method;
        row.check = [method](const GameRun& run) {
            const long long hooked = run.Count("FOREIGN ", method);
            EXPECT_GT(hooked, 0) << "the frames never reached the method";
            EXPECT_EQ(hooked, run.Count("CALLS ", method)) << "calls that skipped the other patcher, or ran it twice";
            const long long after = run.Count("AFTER FOREIGN ", method);
            EXPECT_GT(after, hooked) << "the other patcher's hook is gone after the shutdown";
            EXPECT_EQ(after, run.Count("AFTER CALLS ", method));
        };
        rows.push_back(row);
    }
}

void AddInstallMutexRow(std::vector<Row>& rows) {
    // Held until "[READY]" is seen, so the wait runs out its whole 15 s and
    // the installation goes on without the mutex.
    Row row = Survives("install mutex held past its wait", {"--hold-install-mutex=wait"}, {}, 37,
                       {"[INFO] Hook install mutex held by another patcher; waiting up to 15000ms"});
    rows.push_back(row);
}

// A stop while the start-up thread waits: the thread ends without another
// line, releases its runtime attachment (`attached`: whether it had one;
// -1: the game module never came) and installs nothing.
Row Stopped(std::string name, Strings args, std::string last, int attached, Strings absent) {
    Row row;
    row.name = "stop in the " + std::move(name);
    row.args = std::move(args);
    row.args.insert(row.args.end(), {"--shutdown", "--await-start-thread", "--print-prologue",
                                     "--print-counters=attach_calls,detach_calls"});
    row.last = std::move(last);
    row.output = {"SHUTDOWN 0", "THREADS settled"};
    if (attached >= 0)
        row.output.insert(row.output.end(), {"PROLOGUE original", "COUNTER attach_calls " + std::to_string(attached),
                                             "COUNTER detach_calls " + std::to_string(attached)});
    row.absent = std::move(absent);
    return row;
}

void AddStopRows(std::vector<Row>& rows) {
    const std::string game_module = "[OK] GameAssembly.dll @ 0x";
    const std::string framework = "[INFO] BepInEx / CoreCLR environment active: extending init timeout to 180s and "
                                  "deferring hooks until UnityWndClass + ";
    rows.push_back(Stopped("game module wait",
                           {"--start=host", "--load-delay-ms=-1", "--cfg:log_to_file=0", "--wait-text=" + framework},
                           framework + "1500ms grace.", -1, {"[OK]"}));
    rows.push_back(Stopped("runtime wait",
                           Host({"--standin-init=hold_main_thread=1", "--wait-text=" + game_module,
                                 "--wait-counter=get_main_calls:2"}),
                           game_module, 0, {"BepInEx compat:"}));
    // No window: once the runtime answered, the thread looks for it.
    rows.push_back(Stopped("engine window wait",
                           {"--start=host", "--cfg:bepinex_post_window_grace_ms=0", "--cfg:log_to_file=0",
                            "--wait-text=" + game_module, "--wait-counter=get_main_calls:1"},
                           game_module, 0, {"BepInEx compat:"}));
    rows.push_back(Stopped("grace after the window",
                           Host({"--cfg:bepinex_post_window_grace_ms=15000",
                                 "--wait-text=UnityWndClass detected; waiting 15000ms"}),
                           "[INFO] BepInEx compat: UnityWndClass detected; waiting 15000ms for IL2CPPChainloader & "
                           "HarmonyX plugins.",
                           0, {"Reflected", "Resolved"}));
    rows.push_back(Stopped("image wait",
                           Host({"--standin-init=hide=Game.Input.dll", "--wait-text=UnityWndClass detected",
                                 "--wait-counter=attach_calls:1"}),
                           "[INFO] BepInEx compat: UnityWndClass detected; waiting 0ms for IL2CPPChainloader & "
                           "HarmonyX plugins.",
                           1, {"Resolved"}));
    // The shutdown stops waiting for the thread after 2 s; the thread sees
    // the stop once the peer lets the mutex go.
    rows.push_back(Stopped("install mutex wait",
                           Host({"--hold-install-mutex=shutdown",
                                 "--wait-text=[INFO] Hook install mutex held by another patcher"}),
                           "[INFO] Hook install mutex held by another patcher; waiting up to 15000ms", 1,
                           {"[READY]", "already hooked"}));
    // A plain start (no mod framework) sleeps its grace once the runtime is up.
    Row grace = Stopped("grace of a plain start",
                        {"--start=standalone", "--wait-text=" + game_module, "--wait-counter=get_main_calls:1"},
                        game_module, 0, {"Reflected", "Resolved"});
    grace.ini = "il2cpp_init_grace_ms=5000\nbepinex_compat_mode=off\n";
    rows.push_back(grace);
}

void AddLogDirectoryRows(std::vector<Row>& rows, const std::wstring& dir, HANDLE* held) {
    auto narrow = [](const std::wstring& w) { return std::string(w.begin(), w.end()); };
    // Every message still reaches the host, and no file appears anywhere.
    auto unwritable = [&](std::string name, const std::wstring& log_dir) {
        return Survives("log directory that cannot be written: " + std::move(name),
                        {"--cfg:log_to_file=1", "--cfg:log_directory=" + narrow(log_dir)}, {}, 37);
    };
    Row missing = unwritable("missing", dir + L"\\no\\such\\directory");
    missing.check = [dir](const GameRun&) {
        EXPECT_FALSE(FileExists(dir + L"\\no"));
        EXPECT_FALSE(FileExists(dir + L"\\quenvar_perf_fix.log"));
    };
    rows.push_back(missing);

    Row directory = unwritable("the log file's name is a directory", dir + L"\\taken");
    directory.prepare = [dir] {
        CreateDirectoryW((dir + L"\\taken").c_str(), nullptr);
        CreateDirectoryW((dir + L"\\taken\\quenvar_perf_fix.log").c_str(), nullptr);
    };
    directory.check = [dir](const GameRun&) {
        const DWORD attributes = GetFileAttributesW((dir + L"\\taken\\quenvar_perf_fix.log").c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_FALSE(FileExists(dir + L"\\quenvar_perf_fix.log"));
    };
    rows.push_back(directory);

    Row locked = unwritable("the log file is held open without sharing", dir + L"\\locked");
    locked.prepare = [dir, held] {
        CreateDirectoryW((dir + L"\\locked").c_str(), nullptr);
        ASSERT_TRUE(WriteTextFile(dir + L"\\locked\\quenvar_perf_fix.log", "a log the patch may not touch\n"));
        *held = CreateFileW((dir + L"\\locked\\quenvar_perf_fix.log").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(*held, INVALID_HANDLE_VALUE);
    };
    locked.check = [dir, held](const GameRun&) {
        CloseHandle(*held);
        *held = INVALID_HANDLE_VALUE;
        EXPECT_EQ(ReadTextFile(dir + L"\\locked\\quenvar_perf_fix.log"), "a log the patch may not touch\n");
    };
    rows.push_back(locked);
}

void AddCallbackRows(std::vector<Row>& rows) {
    const std::string updated = "[INFO] Live runtime config updated from host: enabled=1, L1=1, L2=1, L3=1, L4=1, L5=1, "
                                "L6=1, L7_vid=";
    const std::string rest = "(cap=1,maxH=0,blur=0), L8_rt=1, L9_dsp=0x0, L10_boss_kw=1, L11_vfx_rt=100%/100%, "
                             "stats=10s, hitch=0ms";
    // On the start-up thread, before its waits and right after it enabled the
    // hooks (the frames wait for the update's line there: a shutdown that
    // came first would rightly drop it).
    for (const char* trigger : {"Config: ", "[READY]"}) {
        Strings args = {std::string("--callback-update-on=") + trigger};
        if (std::string(trigger) == "[READY]") args.push_back("--wait-text=[INFO] Live runtime config");
        Row row = Survives(std::string("log callback updates the settings on \"") + trigger + "\"", args, {}, 37,
                           {updated + "1" + rest});
        row.check = [updated](const GameRun& run) { EXPECT_EQ(run.Messages(updated), 1u); };
        rows.push_back(row);
    }
    // Once for every method the start-up thread resolved.
    Row each = Survives("log callback updates the settings on every resolution",
                        {"--callback-update-on=[OK] Resolved "}, {}, 37);
    each.check = [updated](const GameRun& run) {
        EXPECT_GT(run.Messages("[OK] Resolved "), 30u);
        EXPECT_EQ(run.Messages(updated), run.Messages("[OK] Resolved "));
    };
    rows.push_back(each);
    // On a game thread inside a detour: the video cap switches itself off
    // after its first texture, so the second one stays as it is.
    Row detour;
    detour.name = "log callback updates the settings from inside a detour";
    detour.args = Host({"--callback-update-on=Layer 7A: capped", "--update-cfg:optimize_video_player=0",
                        "--script=@1 video_target 0, @2 video_target 2", "--wait-text=[READY]", "--frames=2",
                        "--shutdown"});
    detour.hooks = 37;
    detour.messages = {"[INFO] Layer 7A: capped VideoPlayer RenderTexture 2560x1440 -> 1920x1080 (screen=1920x1080, "
                       "maxH=0)",
                       updated + "0" + rest};
    detour.output = {"FRAMES 2", "SHUTDOWN 0"};
    detour.check = [updated](const GameRun& run) {
        EXPECT_EQ(run.Messages("[INFO] Layer 7A: capped"), 1u);
        EXPECT_EQ(run.Messages(updated), 1u);
    };
    rows.push_back(detour);
}

int LevelOf(const std::string& message) {
    if (message.rfind("[ERROR]", 0) == 0) return 2;
    if (message.rfind("[WARN]", 0) == 0) return 1;
    return 0;
}

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Quotes an argument that holds blanks, for the child's command line.
std::wstring Quoted(const std::string& arg) {
    return arg.find_first_of(" \t") == std::string::npos ? Widen(arg) : L"\"" + Widen(arg) + L"\"";
}

class FaultMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        dir = MakeTempDirectory();
        const std::wstring bin = ExeDirectory();
        for (const wchar_t* file : {L"StandinGame.exe", L"QuenvarPerfPatch.dll", L"GameAssembly.dll"})
            ASSERT_TRUE(CopyInto(bin + L"\\" + file, dir, file));
    }
    void TearDown() override { RemoveTree(dir); }

    GameRun Execute(const Row& row) {
        GameRun run;
        std::wstring command = L"\"" + dir + L"\\StandinGame.exe\"";
        if (!row.variant.empty()) {
            // The module must keep its name: the patch looks for "GameAssembly.dll".
            const std::wstring variant_dir = dir + L"\\" + Widen(row.variant);
            CreateDirectoryW(variant_dir.c_str(), nullptr);
            EXPECT_TRUE(CopyInto(ExeDirectory() + L"\\GameAssembly_" + Widen(row.variant) + L".dll", variant_dir,
                                 L"GameAssembly.dll"));
            command += L" " + Quoted("--standin=" + std::string(variant_dir.begin(), variant_dir.end()) +
                                     "\\GameAssembly.dll");
        }
        for (const std::string& arg : row.args) command += L" " + Quoted(arg);
        const std::wstring ini = dir + L"\\quenvar_perf_fix.ini";
        if (!row.ini.empty()) EXPECT_TRUE(WriteTextFile(ini, row.ini));
        std::string text;
        run.status = RunProcess(command, dir, 120000, text);
        // Under load Wine now and then fails to start a process at all (seen
        // in CI: status -1, not one line printed; StandinGame.exe always
        // prints). Start it once more; a row that really fails fails again.
        if (run.status == -1 && text.empty()) run.status = RunProcess(command, dir, 120000, text);
        DeleteFileW(ini.c_str());
        run.output = SplitLines(text);
        if (row.ini.empty()) {
            for (const std::string& line : run.output)
                if (line.size() > 5 && line.rfind("CB ", 0) == 0)
                    run.log.emplace_back(line[3] - '0', line.substr(5));
        } else {
            // A standalone start writes to its file only: "[hh:mm:ss.mmm] message".
            for (const std::string& line : SplitLines(ReadTextFile(dir + L"\\quenvar_perf_fix.log")))
                if (line.size() > 15) run.log.emplace_back(-1, line.substr(15));
        }
        return run;
    }

    std::wstring dir;
};

TEST_F(FaultMatrix, EveryFaultIsSurvivedWithItsDocumentedLinesAndHookCount) {
    HANDLE held = INVALID_HANDLE_VALUE;
    std::vector<Row> rows;
    AddExportRows(rows);
    AddImageRows(rows);
    AddReflectionRows(rows);
    AddForeignJumpRows(rows);
    AddInstallMutexRow(rows);
    AddStopRows(rows);
    AddLogDirectoryRows(rows, dir, &held);
    AddCallbackRows(rows);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.prepare) row.prepare();
        const GameRun run = Execute(row);
        // The game process lived through the fault to its own end.
        EXPECT_EQ(run.status, 0) << run.Dump();
        for (const std::string& line : row.output) EXPECT_TRUE(run.HasOutput(line)) << line << "\n" << run.Dump();

        Strings problems;
        for (const auto& [level, message] : run.log) {
            const int tag_level = LevelOf(message);
            if (level >= 0) EXPECT_EQ(level, tag_level) << message;
            if (tag_level > 0) problems.push_back(message);
        }
        EXPECT_EQ(problems, row.problems) << run.Dump();
        for (const std::string& message : row.messages) EXPECT_GE(run.Whole(message), 1u) << message << "\n" << run.Dump();
        if (!row.last.empty()) {
            ASSERT_FALSE(run.log.empty());
            EXPECT_EQ(run.log.back().second.rfind(row.last, 0), 0u) << run.Dump();
        }
        for (const std::string& fragment : row.absent)
            for (const auto& [level, message] : run.log)
                EXPECT_EQ(message.find(fragment), std::string::npos) << message;

        if (row.hooks >= 0) {
            EXPECT_EQ(run.Messages("[READY]"), 1u) << run.Dump();
            EXPECT_EQ(run.Whole(Ready(row.hooks)), 1u) << "hooks: " << row.hooks << "\n" << run.Dump();
        } else {
            EXPECT_EQ(run.Messages("[READY]"), 0u) << run.Dump();
        }
        if (row.check) row.check(run);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
}

}  // namespace
