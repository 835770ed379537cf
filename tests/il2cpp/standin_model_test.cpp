// The stand-in game itself: its compiled methods keep separate addresses and
// are called through their method records, and the frame script drives them.
#include <set>

#include "standin_fixture.h"

namespace {

using StandinModelTest = StandinTest;

TEST_F(StandinModelTest, CompiledMethodsHaveDistinctAddressesInsideTheModule) {
    StandinControl& s = Use();
    std::set<void*> seen;
    for (int id = 0; id < SM_COUNT; ++id) {
        void* code = s.standin_compiled(id);
        EXPECT_TRUE(seen.insert(code).second) << s.standin_method_text(id) << " shares its address";
        const auto offset = static_cast<uint64_t>(static_cast<char*>(code) - static_cast<const char*>(g_il2cpp.module_base));
        EXPECT_LT(offset, g_il2cpp.module_size) << s.standin_method_text(id);
    }
}

// Every table of lookups the patch makes can be satisfied by the model.
TEST_F(StandinModelTest, EveryTargetResolves) {
    struct Target {
        const char* image;
        const char* name_space;
        const char* klass;
        const char* method;
        int32_t count;
    };
    const Target targets[] = {
        {"Game.Input.dll", "qvapp.Game.Input", "InputManager", "Update", 0},
        {"Game.Input.dll", "qvapp.Game.Input", "InputManager", "OnInputSystemEvent", 2},
        {"Game.Input.dll", "qvapp.Game.Input", "InputManager", "get_CursorLockMode", 0},
        {"Unity.InputSystem.dll", "UnityEngine.InputSystem", "InputSystem", "Update", 0},
        {"UnityEngine.PhysicsModule.dll", "UnityEngine", "Physics", "SyncTransforms", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Camera", "ScreenPointToRay", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Cursor", "get_visible", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Cursor", "set_visible", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Cursor", "get_lockState", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Cursor", "set_lockState", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Display", "get_main", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Display", "get_systemWidth", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Display", "get_systemHeight", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Screen", "get_width", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Screen", "get_height", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Application", "get_platform", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Application", "get_isFocused", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Transform", "get_position", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Transform", "get_localPosition", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Transform", "set_localPosition", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "set_color", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "set_shader", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Component", "get_transform", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Object", "Destroy", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "RenderTexture", "get_width", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "RenderTexture", "set_width", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "RenderTexture", "get_height", 0},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "RenderTexture", "set_height", 1},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "RenderTexture", "Release", 0},
        {"UnityEngine.VideoModule.dll", "UnityEngine.Video", "VideoPlayer", "set_targetTexture", 1},
        {"UnityEngine.VideoModule.dll", "UnityEngine.Video", "VideoPlayer", "Prepare", 0},
        {"UnityEngine.VideoModule.dll", "UnityEngine.Video", "VideoPlayer", "Play", 0},
        {"UnityEngine.VideoModule.dll", "UnityEngine.Video", "VideoPlayer", "get_skipOnDrop", 0},
        {"UnityEngine.VideoModule.dll", "UnityEngine.Video", "VideoPlayer", "set_skipOnDrop", 1},
        {"Game.Common.Rendering.dll", "qvapp.Game.Common.Rendering", "RuntimeRendererFeaturesAccess", "SetBlur", 3},
        {"FMODUnity.dll", "FMOD", "System", "setDSPBufferSize", 2},
        {"Game.dll", "qvapp.Game.Scenes", "GameScene", "OnDestroy", 0},
        {"Game.dll", "qvapp.Game.Scenes", "GameScene", "Update", 0},
        {"Game.dll", "qvapp.Game.UI", "C2DVideoPlayer", "OnDestroy", 0},
        {"Game.dll", "qvapp.Game.UI", "GenericMeshVideoPlayer", "OnDestroy", 0},
        {"Game.dll", "", "JudgementLineMeshEffect", "OnDisable", 0},
        {"mscorlib.dll", "System.Threading", "ManualResetEventSlim", "Set", 0},
        {"Game.dll", "qvapp.Game.Audio", "AudioStreamHandle", "Dispose", 0},
    };
    Use();
    for (const Target& t : targets) {
        EXPECT_NE(g_il2cpp.FindMethodAddress(g_il2cpp.FindImage(t.image), t.name_space, t.klass, t.method, t.count),
                  nullptr)
            << t.klass << "." << t.method;
    }
    for (const std::string& line : Lines()) EXPECT_EQ(line.rfind("[OK] Resolved ", 0), 0u) << line;
}

// A replaced method pointer is what the game calls: detours are in the path.
int g_detour_calls = 0;
void DetourInputSystemUpdate(const void*) { ++g_detour_calls; }

TEST_F(StandinModelTest, GameCallsThroughMethodRecords) {
    StandinControl& s = Use();
    g_detour_calls = 0;
    ASSERT_EQ(s.standin_run_frames(2), 2);
    EXPECT_EQ(s.standin_calls(SM_InputManager_Update)->count, 2u);
    EXPECT_EQ(s.standin_calls(SM_InputSystem_Update)->count, 2u);  // the game's own default frame

    s.standin_set_method_pointer("UnityEngine.InputSystem", "InputSystem", "Update", 0,
                                 reinterpret_cast<void*>(&DetourInputSystemUpdate));
    ASSERT_EQ(s.standin_run_frames(3), 3);
    EXPECT_EQ(g_detour_calls, 3);
    EXPECT_EQ(s.standin_calls(SM_InputSystem_Update)->count, 2u);

    s.standin_set_method_pointer("qvapp.Game.Input", "InputManager", "Update", 0, nullptr);
    EXPECT_EQ(s.standin_run_frames(1), 0);
}

TEST_F(StandinModelTest, FrameScriptSteps) {
    StandinControl& s = Use();
    ASSERT_EQ(s.standin_set_frame_script(
                  "sync_transforms; 2*raycast\n"
                  "@2 set_visible 0; @2-3 set_lock_state 1; @3+ set cursor_lock_mode 1; lock_mode;"
                  "scene:enable_keyword; scene_update; mouse 10 20 1 2; mouse 30 40 3 4; input_system_update;"
                  "create_rt _SpecialScene_Blur 1280 720"),
              0);
    ASSERT_EQ(s.standin_run_frames(4), 4);
    EXPECT_EQ(s.standin_calls(SM_Physics_SyncTransforms)->count, 4u);
    EXPECT_EQ(s.standin_calls(SM_Physics_RaycastNonAlloc_Ray)->count, 8u);
    EXPECT_EQ(s.standin_calls(SM_Cursor_set_visible)->count, 1u);
    EXPECT_EQ(s.standin_calls(SM_Cursor_set_visible)->args[0], 0u);
    EXPECT_EQ(s.standin_calls(SM_Cursor_set_lockState)->count, 2u);
    EXPECT_EQ(s.standin_get("cursor_lock_mode"), 1);
    EXPECT_EQ(s.standin_calls(SM_InputManager_get_CursorLockMode)->count, 4u);
    EXPECT_EQ(s.standin_calls(SM_GameScene_Update)->count, 4u);
    EXPECT_EQ(s.standin_calls(SM_Material_EnableKeyword_Local)->count, 4u);  // inside the scene's update
    EXPECT_EQ(s.standin_calls(SM_InputManager_OnInputSystemEvent)->count, 8u);
    EXPECT_EQ(s.standin_counter("events_consumed"), 8);
    const auto* create = s.standin_calls(SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor);
    EXPECT_EQ(create->count, 4u);
    EXPECT_EQ(create->extra[0], 1280);
    EXPECT_EQ(create->extra[1], 720);
    EXPECT_EQ(s.standin_counter("script_skipped"), 0);

    EXPECT_EQ(s.standin_set_frame_script("sync_transforms; no_such_step; raycast"), 2);
    EXPECT_EQ(s.standin_set_frame_script("@0 sync_transforms"), 1);
    EXPECT_EQ(s.standin_set_frame_script("@3-2 sync_transforms"), 1);
}

}  // namespace
