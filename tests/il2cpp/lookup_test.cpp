// Image, class, method and overload lookups with their log lines, and the
// validation of compiled addresses, against the stand-in runtime.
#include <cstring>

#include "standin_fixture.h"

namespace {

using LookupTest = StandinTest;

const char* ReportedName(Il2CppImage* image) { return image ? g_il2cpp.image_get_name(image) : nullptr; }

struct ImageCase {
    const char* request;
    const char* image;     // image whose reported name is changed, or null
    const char* reported;  // its new reported name
    const char* expected;  // reported name of the image found, or null
};

TEST_F(LookupTest, ImageNamesMatchWithAndWithoutExtension) {
    const ImageCase cases[] = {
        {"Game.Input.dll", nullptr, nullptr, "Game.Input.dll"},
        {"game.input.DLL", nullptr, nullptr, "Game.Input.dll"},
        {"Game.Input", nullptr, nullptr, "Game.Input.dll"},             // request without extension
        {"Game.Input.dll", "Game.Input.dll", "Game.Input", "Game.Input"},  // image reported without it
        {"Game.Input.dll", "Game.Input.dll", "GAME.INPUT.DLL", "GAME.INPUT.DLL"},
        {"Game.Input.dll", "Game.Input.dll", "Game.Input.exe", nullptr},
        {"Game", nullptr, nullptr, "Game.dll"},                          // not Game.Input.dll
        {"Game.Inpu", nullptr, nullptr, nullptr},
        {"Input.dll", nullptr, nullptr, nullptr},
        {".dll", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {"mscorlib", nullptr, nullptr, "mscorlib.dll"},
    };
    for (const ImageCase& c : cases) {
        StandinControl& s = Use();
        if (c.image) ASSERT_EQ(s.standin_set_image_reported_name(c.image, c.reported), 0);
        const char* found = ReportedName(g_il2cpp.FindImage(c.request));
        if (c.expected) {
            ASSERT_NE(found, nullptr) << c.request;
            EXPECT_STREQ(found, c.expected) << c.request;
        } else {
            EXPECT_EQ(found, nullptr) << c.request << " found " << (found ? found : "");
        }
    }
    EXPECT_TRUE(Lines().empty()) << "image lookups log nothing\n" << Dump();
}

TEST_F(LookupTest, MissingImageAndNullName) {
    StandinControl& s = Use();
    s.standin_set_image_present("Game.dll", 0);
    EXPECT_EQ(g_il2cpp.FindImage("Game.dll"), nullptr);
    EXPECT_NE(g_il2cpp.FindImage("Game.Input.dll"), nullptr);
    EXPECT_EQ(g_il2cpp.FindImage(nullptr), nullptr);
}

TEST_F(LookupTest, CorlibFromExportOrByName) {
    StandinControl& s = Use();
    Il2CppImage* by_name = g_il2cpp.FindImage("mscorlib.dll");
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(g_il2cpp.CorlibImage(), by_name);
    s.standin_set("corlib_null", 1);  // readiness then fails too
    EXPECT_EQ(g_il2cpp.CorlibImage(), nullptr);
    s.standin_set("corlib_null", 0);
    Il2CppApi no_corlib_export = g_il2cpp;
    no_corlib_export.get_corlib = nullptr;
    EXPECT_EQ(no_corlib_export.CorlibImage(), by_name);
    s.standin_set_image_present("mscorlib.dll", 0);
    EXPECT_EQ(no_corlib_export.CorlibImage(), nullptr);
}

TEST_F(LookupTest, ClassLookupTreatsNullNamespaceAsGlobal) {
    Use();
    Il2CppImage* game = g_il2cpp.FindImage("Game.dll");
    EXPECT_NE(g_il2cpp.FindClass(game, nullptr, "JudgementLineMeshEffect"), nullptr);
    EXPECT_EQ(g_il2cpp.FindClass(game, nullptr, "JudgementLineMeshEffect"),
              g_il2cpp.FindClass(game, "", "JudgementLineMeshEffect"));
    EXPECT_EQ(g_il2cpp.FindClass(game, "qvapp.Game.scenes", "GameScene"), nullptr);  // exact names
    EXPECT_EQ(g_il2cpp.FindClass(nullptr, "qvapp.Game.Scenes", "GameScene"), nullptr);
    EXPECT_EQ(g_il2cpp.FindClass(game, "qvapp.Game.Scenes", nullptr), nullptr);
    EXPECT_TRUE(Lines().empty()) << Dump();
}

struct MethodCase {
    const char* image;
    const char* name_space;
    const char* klass;
    const char* method;
    int32_t count;
    int expected_id;           // -1: not found
    const char* line_prefix;   // the line the lookup writes
};

TEST_F(LookupTest, FindMethodAddressResolvesAndLabels) {
    const MethodCase cases[] = {
        {"Game.Input.dll", "qvapp.Game.Input", "InputManager", "Update", 0, SM_InputManager_Update,
         "[OK] Resolved qvapp.Game.Input.InputManager::Update(0) -> "},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Cursor", "set_lockState", 1, SM_Cursor_set_lockState,
         "[OK] Resolved UnityEngine.Cursor::set_lockState(1) -> "},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Camera", "ScreenPointToRay", 1, SM_Camera_ScreenPointToRay,
         "[OK] Resolved UnityEngine.Camera::ScreenPointToRay(1) -> "},
        {"Game.dll", nullptr, "JudgementLineMeshEffect", "OnDisable", 0, SM_JudgementLineMeshEffect_OnDisable,
         "[OK] Resolved .JudgementLineMeshEffect::OnDisable(0) -> "},
        {"Game.dll", "", "JudgementLineMeshEffect", "OnEnable", 0, -1,
         "[WARN] Method not found: .JudgementLineMeshEffect::OnEnable (params=0)"},
        {"Game.Input.dll", "qvapp.Game.Input", "InputManager", "Update", 1, -1,
         "[WARN] Method not found: qvapp.Game.Input.InputManager::Update (params=1)"},
        {"Game.Input.dll", "qvapp.Game.Input", "NoSuchManager", "Update", 0, -1,
         "[WARN] Class not found: qvapp.Game.Input.NoSuchManager"},
        {"NoSuch.dll", "qvapp.Game.Input", "InputManager", "Update", 0, -1,  // null image
         "[WARN] Class not found: qvapp.Game.Input.InputManager"},
        {"Game.dll", nullptr, "NoSuchEffect", "OnDisable", 0, -1, "[WARN] Class not found: .NoSuchEffect"},
    };
    for (const MethodCase& c : cases) {
        StandinControl& s = Use();
        void* address = g_il2cpp.FindMethodAddress(g_il2cpp.FindImage(c.image), c.name_space, c.klass, c.method, c.count);
        EXPECT_EQ(address, c.expected_id >= 0 ? s.standin_compiled(c.expected_id) : nullptr) << c.method;
        ASSERT_EQ(Lines().size(), 1u) << Dump();
        EXPECT_EQ(Lines()[0].rfind(c.line_prefix, 0), 0u) << Dump();
        if (c.expected_id >= 0) {
            const auto rva = static_cast<const char*>(address) - static_cast<const char*>(g_il2cpp.module_base);
            EXPECT_EQ(Lines()[0], std::string(c.line_prefix) + Hex(address) + " (RVA " +
                                      Hex(reinterpret_cast<void*>(rva)) + ")");
        }
    }
}

TEST_F(LookupTest, FindMethodReturnsTheRecordWhoseFirstWordIsTheCode) {
    StandinControl& s = Use();
    Il2CppMethod* record = g_il2cpp.FindMethod(g_il2cpp.FindImage("Game.Input.dll"), "qvapp.Game.Input",
                                               "InputManager", "get_CursorLockMode", 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record, s.standin_method_record("qvapp.Game.Input", "InputManager", "get_CursorLockMode", 0));
    EXPECT_EQ(MethodRecordAddress(record), s.standin_compiled(SM_InputManager_get_CursorLockMode));
    EXPECT_TRUE(Lines().empty()) << Dump();
}

// Memory outside the module for a method pointer to point into.
struct Region {
    explicit Region(DWORD protect, DWORD type = MEM_COMMIT | MEM_RESERVE) {
        base = VirtualAlloc(nullptr, 4096, type, protect);
    }
    ~Region() { VirtualFree(base, 0, MEM_RELEASE); }
    void* base;
};

struct PointerCase {
    const char* label;
    int where;  // 0 null, 1 own code, 2 read-write, 3 execute-read, 4 read-write with module_size 0
    bool usable;
    const char* line_prefix;
};

TEST_F(LookupTest, PointerValidationOutcomes) {
    const PointerCase cases[] = {
        {"null", 0, false, "[WARN] Null method pointer for UnityEngine.Cursor::set_visible(1)"},
        {"inside the module", 1, true, "[OK] Resolved UnityEngine.Cursor::set_visible(1) -> 0x"},
        {"outside, not executable", 2, false, "[WARN] Method pointer 0x"},
        {"outside, executable", 3, true, "[INFO] Resolved UnityEngine.Cursor::set_visible(1) -> 0x"},
        {"size unknown", 4, true, "[OK] Resolved UnityEngine.Cursor::set_visible(1) -> 0x"},
    };
    Region read_write(PAGE_READWRITE);
    Region execute_read(PAGE_EXECUTE_READ);
    for (const PointerCase& c : cases) {
        StandinControl& s = Use();
        void* code = c.where == 0   ? nullptr
                     : c.where == 1 ? s.standin_compiled(SM_Cursor_set_visible)
                     : c.where == 3 ? execute_read.base
                                    : read_write.base;
        s.standin_set_method_pointer("UnityEngine", "Cursor", "set_visible", 1, code);
        if (c.where == 4) g_il2cpp.module_size = 0;
        void* found = g_il2cpp.FindMethodAddress(g_il2cpp.FindImage("UnityEngine.CoreModule.dll"), "UnityEngine",
                                                 "Cursor", "set_visible", 1);
        EXPECT_EQ(found, c.usable ? code : nullptr) << c.label;
        ASSERT_EQ(Lines().size(), 1u) << c.label << "\n" << Dump();
        EXPECT_EQ(Lines()[0].rfind(c.line_prefix, 0), 0u) << c.label << "\n" << Dump();
    }
    // The exact texts of the two lines about memory outside the module.
    Use();
    EXPECT_TRUE(g_il2cpp.ValidateMethodPointer(execute_read.base, "L"));
    EXPECT_FALSE(g_il2cpp.ValidateMethodPointer(read_write.base, "L"));
    EXPECT_TRUE(HasLine("[INFO] Resolved L -> " + Hex(execute_read.base) +
                        " (external executable trampoline outside GameAssembly.dll)"))
        << Dump();
    EXPECT_TRUE(HasLine("[WARN] Method pointer " + Hex(read_write.base) +
                        " outside GameAssembly.dll and not executable for L"))
        << Dump();
}

TEST_F(LookupTest, ExecutableAddressNeedsCommittedExecutableMemory) {
    struct Case {
        const char* label;
        DWORD protect;
        DWORD type;
        bool executable;
    };
    const Case cases[] = {
        {"read-write", PAGE_READWRITE, MEM_COMMIT | MEM_RESERVE, false},
        {"read-only", PAGE_READONLY, MEM_COMMIT | MEM_RESERVE, false},
        {"execute", PAGE_EXECUTE, MEM_COMMIT | MEM_RESERVE, true},
        {"execute-read", PAGE_EXECUTE_READ, MEM_COMMIT | MEM_RESERVE, true},
        {"execute-read-write", PAGE_EXECUTE_READWRITE, MEM_COMMIT | MEM_RESERVE, true},
        {"guarded execute-read", PAGE_EXECUTE_READ | PAGE_GUARD, MEM_COMMIT | MEM_RESERVE, false},
        {"no access", PAGE_NOACCESS, MEM_COMMIT | MEM_RESERVE, false},
        {"reserved only", PAGE_EXECUTE_READ, MEM_RESERVE, false},
    };
    for (const Case& c : cases) {
        Region region(c.protect, c.type);
        ASSERT_NE(region.base, nullptr) << c.label;
        EXPECT_EQ(IsExecutableAddress(region.base), c.executable) << c.label;
    }
    EXPECT_TRUE(IsExecutableAddress(reinterpret_cast<void*>(&IsExecutableAddress)));
    EXPECT_FALSE(IsExecutableAddress(nullptr));
}

TEST_F(LookupTest, ResolveMethodInfoLabels) {
    StandinControl& s = Use();
    EXPECT_EQ(g_il2cpp.ResolveMethodInfo(nullptr, "x"), nullptr);
    EXPECT_TRUE(Lines().empty());
    auto* record = static_cast<Il2CppMethod*>(s.standin_method_record("UnityEngine", "Cursor", "get_visible", 0));
    EXPECT_EQ(g_il2cpp.ResolveMethodInfo(record, nullptr), s.standin_compiled(SM_Cursor_get_visible));
    EXPECT_TRUE(HasLineStartingWith("[OK] Resolved <method> -> 0x")) << Dump();
    s.standin_set_method_pointer("UnityEngine", "Cursor", "get_visible", 0, nullptr);
    EXPECT_EQ(g_il2cpp.ResolveMethodInfo(record, "qvapp.Game.Input.InputManager::get_CursorLockMode(0)"), nullptr);
    EXPECT_TRUE(HasLine("[WARN] Null method pointer for qvapp.Game.Input.InputManager::get_CursorLockMode(0)"));
}

struct OverloadCase {
    const char* image;
    const char* name_space;
    const char* klass;
    const char* method;
    int32_t count;
    uint32_t index;        // by fragment only
    const char* type;      // full first-parameter type, or fragment
    bool by_fragment;
    int expected_id;       // -1: not found
    const char* line;      // whole line, or prefix of an "[OK]" line
};

TEST_F(LookupTest, OverloadsByParameterType) {
    const OverloadCase cases[] = {
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "SetFloat", 2, 0, "System.Int32", false,
         SM_Material_SetFloat_Int, "[OK] Resolved UnityEngine.Material::SetFloat(System.Int32, ...) -> 0x"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "SetFloat", 2, 0, "System.String", false,
         SM_Material_SetFloat_String, "[OK] Resolved UnityEngine.Material::SetFloat(System.String, ...) -> 0x"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "SetFloat", 2, 0, "System.Single", false, -1,
         "[WARN] Overload not found: UnityEngine.Material::SetFloat(System.Single, ... params=2)"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "SetFloat", 3, 0, "System.Int32", false, -1,
         "[WARN] Overload not found: UnityEngine.Material::SetFloat(System.Int32, ... params=3)"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "SetFloat", 2, 0, "System.Int", false, -1,
         "[WARN] Overload not found: UnityEngine.Material::SetFloat(System.Int, ... params=2)"},
        {"UnityEngine.PhysicsModule.dll", "UnityEngine", "Physics", "RaycastNonAlloc", 4, 0, "UnityEngine.Ray", false,
         SM_Physics_RaycastNonAlloc_Ray, "[OK] Resolved UnityEngine.Physics::RaycastNonAlloc(UnityEngine.Ray, ...) -> 0x"},
        {"mscorlib.dll", "System.Threading", "Thread", "Join", 1, 0, "System.Int32", false, SM_Thread_Join_Int,
         "[OK] Resolved System.Threading.Thread::Join(System.Int32, ...) -> 0x"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "NoMaterial", "SetFloat", 2, 0, "System.Int32", false, -1,
         "[WARN] Class not found: UnityEngine.NoMaterial"},

        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "DisableKeyword", 1, 0, "LocalKeyword", true,
         SM_Material_DisableKeyword_Local,
         "[OK] Resolved UnityEngine.Material::DisableKeyword(param[0]~LocalKeyword, params=1) -> 0x"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "SetKeyword", 2, 0, "LocalKeyword", true,
         SM_Material_SetKeyword, "[OK] Resolved UnityEngine.Material::SetKeyword(param[0]~LocalKeyword, params=2) -> 0x"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "IsKeywordEnabled", 1, 0, "LocalKeyword", true,
         SM_Material_IsKeywordEnabled_Local,
         "[OK] Resolved UnityEngine.Material::IsKeywordEnabled(param[0]~LocalKeyword, params=1) -> 0x"},
        {"Unity.RenderPipelines.Universal.Runtime.dll", "UnityEngine.Rendering.Universal", "UniversalRenderer",
         "CreateRenderGraphTexture", 6, 1, "RenderTextureDescriptor", true,
         SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor,
         "[OK] Resolved UnityEngine.Rendering.Universal.UniversalRenderer::CreateRenderGraphTexture(param[1]~"
         "RenderTextureDescriptor, params=6) -> 0x"},
        // An index equal to the count never matches.
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "DisableKeyword", 1, 1, "LocalKeyword", true, -1,
         "[WARN] Overload not found: UnityEngine.Material::DisableKeyword(param[1]~LocalKeyword, params=1)"},
        {"UnityEngine.CoreModule.dll", "UnityEngine", "Material", "DisableKeyword", 1, 0, "localkeyword", true, -1,
         "[WARN] Overload not found: UnityEngine.Material::DisableKeyword(param[0]~localkeyword, params=1)"},
        {"Unity.RenderPipelines.Universal.Runtime.dll", "UnityEngine.Rendering.Universal", "UniversalRenderer",
         "CreateRenderGraphTexture", 5, 1, "RenderTextureDescriptor", true, -1,
         "[WARN] Overload not found: UnityEngine.Rendering.Universal.UniversalRenderer::CreateRenderGraphTexture("
         "param[1]~RenderTextureDescriptor, params=5)"},
        {"Game.dll", "", "JudgementLineMeshEffect", "OnDisable", 0, 0, "X", true, -1,
         "[WARN] Overload not found: .JudgementLineMeshEffect::OnDisable(param[0]~X, params=0)"},
    };
    for (const OverloadCase& c : cases) {
        StandinControl& s = Use();
        Il2CppImage* image = g_il2cpp.FindImage(c.image);
        void* found = c.by_fragment
                          ? g_il2cpp.FindOverloadByParamSubstring(image, c.name_space, c.klass, c.method,
                                                                  static_cast<uint32_t>(c.count), c.index, c.type)
                          : g_il2cpp.FindOverloadByFirstParam(image, c.name_space, c.klass, c.method, c.count, c.type);
        EXPECT_EQ(found, c.expected_id >= 0 ? s.standin_compiled(c.expected_id) : nullptr) << c.method << " " << c.type;
        ASSERT_EQ(Lines().size(), 1u) << c.method << " " << c.type << "\n" << Dump();
        if (c.expected_id >= 0) {
            EXPECT_EQ(Lines()[0].rfind(c.line, 0), 0u) << Dump();
        } else {
            EXPECT_EQ(Lines()[0], c.line);
        }
        EXPECT_EQ(s.standin_counter("type_names_live"), 0) << "every type name is released";
    }
}

TEST_F(LookupTest, FirstMatchingOverloadIsFinalEvenWhenItsPointerIsBad) {
    StandinControl& s = Use();
    s.standin_set_method_pointer("UnityEngine", "Material", "SetFloat", 2, nullptr);  // the String overload
    s.standin_add_method("UnityEngine", "Material", "SetFloat", "System.String,System.Single", "System.Void",
                         s.standin_compiled(SM_Material_SetFloat_String));
    EXPECT_EQ(g_il2cpp.FindOverloadByFirstParam(g_il2cpp.FindImage("UnityEngine.CoreModule.dll"), "UnityEngine",
                                                "Material", "SetFloat", 2, "System.String"),
              nullptr);
    EXPECT_TRUE(HasLine("[WARN] Null method pointer for UnityEngine.Material::SetFloat(System.String, ...)")) << Dump();
    EXPECT_EQ(Lines().size(), 1u) << Dump();
}

TEST_F(LookupTest, OverloadSearchNeedsItsExportsAndArguments) {
    Use();
    Il2CppImage* core = g_il2cpp.FindImage("UnityEngine.CoreModule.dll");
    Il2CppApi api = g_il2cpp;
    api.type_get_name = nullptr;
    EXPECT_EQ(api.FindOverloadByFirstParam(core, "UnityEngine", "Material", "SetFloat", 2, "System.Int32"), nullptr);
    EXPECT_EQ(api.FindOverloadByParamSubstring(core, "UnityEngine", "Material", "DisableKeyword", 1, 0, "LocalKeyword"),
              nullptr);
    EXPECT_EQ(g_il2cpp.FindOverloadByParamSubstring(core, "UnityEngine", "Material", "DisableKeyword", 1, 0, nullptr),
              nullptr);
    EXPECT_TRUE(Lines().empty()) << Dump();
    // Without il2cpp_free the names are simply not released.
    api = g_il2cpp;
    api.free_memory = nullptr;
    EXPECT_NE(api.FindOverloadByFirstParam(core, "UnityEngine", "Material", "SetFloat", 2, "System.Int32"), nullptr);
}

}  // namespace
