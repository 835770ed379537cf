// The export table against the stand-in runtime and its build variants:
// resolution, readiness, attachment and the size queries.
#include <thread>

#include "standin_fixture.h"

namespace {

using ExportTableTest = StandinTest;

TEST_F(ExportTableTest, ResolveFindsEveryExportAndTheImageSize) {
    StandinControl& s = Use();
    EXPECT_EQ(g_il2cpp.module_base, s.module);
#define EXPECT_ENTRY(member, name, type) EXPECT_NE(g_il2cpp.member, nullptr) << name;
    QUENVAR_IL2CPP_EXPORTS(EXPECT_ENTRY)
#undef EXPECT_ENTRY
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(s.module);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(reinterpret_cast<const char*>(s.module) + dos->e_lfanew);
    EXPECT_EQ(g_il2cpp.module_size, nt->OptionalHeader.SizeOfImage);
    EXPECT_GT(g_il2cpp.module_size, 0u);
}

TEST_F(ExportTableTest, NullModuleFailsAndChangesNothing) {
    StandinControl& s = Use();
    const uint64_t size = g_il2cpp.module_size;
    EXPECT_FALSE(g_il2cpp.Resolve(nullptr));
    EXPECT_EQ(g_il2cpp.module_base, s.module);
    EXPECT_EQ(g_il2cpp.module_size, size);
    EXPECT_NE(g_il2cpp.domain_get, nullptr);
}

struct ResolveCase {
    const wchar_t* module;
    bool resolves;
    bool ready_at_once;
};

TEST_F(ExportTableTest, RequiredExportsDecideResolution) {
    const ResolveCase cases[] = {
        {kStandin, true, true},
        {kNoMethodFromName, false, false},  // one required export missing
        {kNoReadiness, true, true},         // no corlib/main-thread query: ready with the six
        {kNoHeaderSizes, true, true},
        {kNoFieldFlags, true, true},
    };
    for (const ResolveCase& c : cases) {
        StandinControl& s = Use(c.module);
        Il2CppApi api;
        EXPECT_EQ(api.Resolve(s.module), c.resolves) << c.module;
        EXPECT_EQ(api.module_base, s.module);
        EXPECT_EQ(api.IsRuntimeReady(), c.ready_at_once) << c.module;
    }
    StandinControl& s = Use(kNoMethodFromName);
    EXPECT_EQ(g_il2cpp.class_get_method_from_name, nullptr);
    EXPECT_NE(g_il2cpp.class_from_name, nullptr);
    (void)s;
}

struct ReadinessCase {
    const char* label;
    int64_t hold_main_thread;
    int64_t corlib_null;
    bool ready;
    int64_t main_thread_queries;  // mono_thread_get_main is not asked when corlib failed
};

TEST_F(ExportTableTest, ReadinessFollowsCorlibAndMainThread) {
    const ReadinessCase cases[] = {
        {"both present", 0, 0, true, 1},
        {"main thread not yet there", 1, 0, false, 1},
        {"no corlib yet", 0, 1, false, 0},
        {"neither", 1, 1, false, 0},
    };
    for (const ReadinessCase& c : cases) {
        StandinControl& s = Use();
        s.standin_set("hold_main_thread", c.hold_main_thread);
        s.standin_set("corlib_null", c.corlib_null);
        const int64_t before = s.standin_counter("get_main_calls");
        EXPECT_EQ(g_il2cpp.IsRuntimeReady(), c.ready) << c.label;
        EXPECT_EQ(s.standin_counter("get_main_calls") - before, c.main_thread_queries) << c.label;
        EXPECT_EQ(s.standin_counter("get_corlib_calls"), 1) << c.label;
    }
}

TEST_F(ExportTableTest, ReadinessReturnsWhenTheMainThreadIsReleased) {
    StandinControl& s = Use();
    s.standin_set("hold_main_thread", 1);
    EXPECT_FALSE(g_il2cpp.IsRuntimeReady());
    EXPECT_EQ(g_il2cpp.FindImage("Game.dll"), nullptr);  // lookups wait for readiness too
    EXPECT_EQ(g_il2cpp.CorlibImage(), nullptr);
    s.standin_set("hold_main_thread", 0);
    EXPECT_TRUE(g_il2cpp.IsRuntimeReady());
    EXPECT_NE(g_il2cpp.FindImage("Game.dll"), nullptr);
}

// Attachment is per thread in the runtime; run each case on a new thread.
template <class F>
void OnFreshThread(F body) {
    std::thread thread(body);
    thread.join();
}

TEST_F(ExportTableTest, AttachesOnceAndDetachesWhatItAttached) {
    StandinControl& s = Use();
    OnFreshThread([&] {
        Il2CppThread* handle = g_il2cpp.AttachCurrentThread();
        EXPECT_NE(handle, nullptr);
        EXPECT_EQ(s.standin_counter("attach_calls"), 1);
        // Already known to the runtime: nothing to attach, nothing to undo.
        EXPECT_EQ(g_il2cpp.AttachCurrentThread(), nullptr);
        EXPECT_EQ(s.standin_counter("attach_calls"), 1);
        g_il2cpp.DetachThread(handle);
        EXPECT_EQ(s.standin_counter("detach_calls"), 1);
        g_il2cpp.DetachThread(nullptr);
        EXPECT_EQ(s.standin_counter("detach_calls"), 1);
    });
}

TEST_F(ExportTableTest, AttachRefusedWhenNotReadyOrWithoutDomain) {
    StandinControl& s = Use();
    OnFreshThread([&] {
        s.standin_set("hold_main_thread", 1);
        EXPECT_EQ(g_il2cpp.AttachCurrentThread(), nullptr);
        s.standin_set("hold_main_thread", 0);
        s.standin_set("domain_null", 1);
        EXPECT_EQ(g_il2cpp.AttachCurrentThread(), nullptr);
        EXPECT_EQ(s.standin_counter("attach_calls"), 0);
        s.standin_set("domain_null", 0);
        Il2CppApi without_attach = g_il2cpp;
        without_attach.thread_attach = nullptr;
        EXPECT_EQ(without_attach.AttachCurrentThread(), nullptr);
        EXPECT_EQ(s.standin_counter("attach_calls"), 0);
    });
}

TEST_F(ExportTableTest, SizeQueries) {
    StandinControl& s = Use();
    EXPECT_EQ(g_il2cpp.ObjectHeaderSize(), 0x10);
    EXPECT_EQ(g_il2cpp.ArrayHeaderSize(), 0x20);
    EXPECT_EQ(g_il2cpp.ArrayLength(static_cast<Il2CppArray*>(s.standin_object("EventArray"))), 64u);
    EXPECT_EQ(g_il2cpp.ArrayLength(nullptr), 0u);

    StandinControl& old_runtime = Use(kNoHeaderSizes);
    EXPECT_EQ(g_il2cpp.ObjectHeaderSize(), -1);
    EXPECT_EQ(g_il2cpp.ArrayHeaderSize(), -1);
    Il2CppApi no_length = g_il2cpp;
    no_length.array_length = nullptr;
    EXPECT_EQ(no_length.ArrayLength(static_cast<Il2CppArray*>(old_runtime.standin_object("EventArray"))), 0u);
}

}  // namespace
