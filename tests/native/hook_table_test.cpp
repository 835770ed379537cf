#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "hooks/hook_table.h"
#include "il2cpp/il2cpp_api.h"

namespace {

bool g_standalone = false, g_other = false, g_host = false;
bool Standalone() { return g_standalone; }
bool Other() { return g_other; }
bool Host() { return g_host; }

TEST(RowConditions, HostStartsTreatTheStandaloneConditionAsMetUnlessTheRowHasItsOwn) {
    const HookTableRow plain{HookRow::Cursor_set_visible, "plain", Standalone, nullptr, nullptr, nullptr};
    const HookTableRow other{HookRow::GameScene_Update, "other", Standalone, Other, nullptr, nullptr};
    const HookTableRow host_rule{HookRow::InputSystem_Update, "host rule", Standalone, nullptr, Host, nullptr};
    const HookTableRow always{HookRow::InputManager_Update, "always", nullptr, nullptr, nullptr, nullptr};
    struct Case { const HookTableRow* row; bool standalone, other, host, host_start, expected; };
    const Case cases[] = {
        {&plain, false, false, false, false, false}, {&plain, true, false, false, false, true},
        {&plain, false, false, false, true, true},   {&other, true, false, false, false, false},
        {&other, true, true, false, false, true},    {&other, false, false, false, true, false},
        {&other, false, true, false, true, true},    {&host_rule, true, false, false, false, true},
        {&host_rule, true, false, false, true, false}, {&host_rule, false, false, true, true, true},
        {&always, false, false, false, false, true}, {&always, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        g_standalone = c.standalone;
        g_other = c.other;
        g_host = c.host;
        EXPECT_EQ(RowConditionsHold(*c.row, c.host_start), c.expected)
            << c.row->label << " standalone=" << c.standalone << " other=" << c.other << " host=" << c.host
            << " host_start=" << c.host_start;
    }
}

TEST(HookTable, RowsAreInInstallOrderWithDetoursAndEveryTargetIsResolvedOnce) {
    for (size_t i = 0; i < kHookTableSize; ++i) {
        EXPECT_NE(kHookTable[i].detour == nullptr, kHookTable[i].detour_for == nullptr)
            << kHookTable[i].label << ": a detour, or a way to pick one, never both";
        if (i > 0) {
            EXPECT_LT(kHookTable[i - 1].row, kHookTable[i].row) << kHookTable[i].label;
        }
    }
    EXPECT_EQ(kHookTable[0].row, HookRow::InputManager_Update);
    std::set<int> rows;
    std::set<void**> called;
    for (size_t i = 0; i < kResolveOrderSize; ++i) {
        const ResolveEntry& e = kResolveOrder[i];
        if (e.called) {
            EXPECT_TRUE(called.insert(e.called).second) << e.lookup.method;
        } else {
            EXPECT_TRUE(rows.insert(static_cast<int>(e.row)).second) << e.lookup.method;
        }
    }
    EXPECT_EQ(rows.size(), static_cast<size_t>(kHookRowCount));  // every hook target has a lookup
    EXPECT_EQ(called.size(), 12u);  // the two core-library methods are resolved by their Layer's reflection
}


// ---- Detours picked for the game's parameter types ---------------------------

TEST(ValueClasses, OnlyFloatAndDoubleTravelInXmmRegisters) {
    const std::pair<const char*, ValueClass> cases[] = {
        {"System.Single", ValueClass::Single},         {"System.Double", ValueClass::Double},
        {"System.Single&", ValueClass::General},       {"System.Double[]", ValueClass::General},
        {"System.Int32", ValueClass::General},         {"System.Boolean", ValueClass::General},
        {"UnityEngine.Vector2", ValueClass::General},  {"System.Void", ValueClass::General},
        {"", ValueClass::General},                     {nullptr, ValueClass::General},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ValueClassOfTypeName(name), expected) << (name ? name : "(null)");
}

// A method record of the fake runtime: its types are their names; a null
// name stands for a type the runtime does not report.
struct FakeMethod {
    std::vector<const char*> params;
    const char* result;
};
int g_names_live = 0;

uint32_t FakeParamCount(Il2CppMethod* m) {
    return static_cast<uint32_t>(reinterpret_cast<FakeMethod*>(m)->params.size());
}
Il2CppType* AsType(const char* name) { return reinterpret_cast<Il2CppType*>(const_cast<char*>(name)); }
Il2CppType* FakeParam(Il2CppMethod* m, uint32_t i) { return AsType(reinterpret_cast<FakeMethod*>(m)->params.at(i)); }
Il2CppType* FakeResult(Il2CppMethod* m) { return AsType(reinterpret_cast<FakeMethod*>(m)->result); }
char* FakeTypeName(Il2CppType* type) {
    ++g_names_live;
    return strdup(reinterpret_cast<const char*>(type));
}
void FakeFree(void* p) {
    --g_names_live;
    std::free(p);
}

Il2CppApi FakeApi() {
    Il2CppApi api;
    api.method_get_param_count = &FakeParamCount;
    api.method_get_param = &FakeParam;
    api.method_get_return_type = &FakeResult;
    api.type_get_name = &FakeTypeName;
    api.free_memory = &FakeFree;
    return api;
}

MethodShape g_picked_shape;
int g_pick_calls = 0;
int g_fixed_detour, g_picked_detour;
void* PickAny(const MethodShape& shape) {
    ++g_pick_calls;
    g_picked_shape = shape;
    return &g_picked_detour;
}
void* PickNone(const MethodShape&) {
    ++g_pick_calls;
    return nullptr;
}

std::vector<std::string> g_lines;
void Capture(int32_t, const char* message) { g_lines.emplace_back(message); }

TEST(RowDetour, PickedFromTheTypesTheRuntimeReportsOrRefusedWithAWarning) {
    const HookTableRow fixed{HookRow::Cursor_set_visible, "Fixed.Row", nullptr, nullptr, nullptr, &g_fixed_detour};
    const HookTableRow picked{HookRow::InputManager_OnInputSystemEvent, "Picked.Row", nullptr, nullptr, nullptr,
                              nullptr, &PickAny};
    const HookTableRow refusing{HookRow::InputManager_OnInputSystemEvent, "Refusing.Row", nullptr, nullptr, nullptr,
                                nullptr, &PickNone};
    FakeMethod mixed{{"System.Single", "System.Double", "System.Int32", "System.Single&", "UnityEngine.Vector2"},
                     "System.Double"};
    FakeMethod no_result_type{{"System.Single"}, nullptr};
    FakeMethod no_param_type{{"System.Single", nullptr}, "System.Void"};
    FakeMethod nine{std::vector<const char*>(9, "System.Int32"), "System.Void"};
    FakeMethod eight{std::vector<const char*>(8, "System.Single"), "System.Void"};
    const auto record = [](FakeMethod& m) { return reinterpret_cast<Il2CppMethod*>(&m); };
    Il2CppApi no_names = FakeApi();
    no_names.type_get_name = nullptr;
    const Il2CppApi api = FakeApi();

    const std::string unread = "[WARN] Picked.Row not hooked: its parameter types could not be read";
    struct Case {
        const char* name;
        const HookTableRow* row;
        const Il2CppApi* api;
        Il2CppMethod* method;
        void* expected;
        int picks;
        std::string line;  // empty: none
    };
    const Case cases[] = {
        {"a row's own detour", &fixed, &api, nullptr, &g_fixed_detour, 0, ""},
        {"picked", &picked, &api, record(mixed), &g_picked_detour, 1, ""},
        {"eight parameters", &picked, &api, record(eight), &g_picked_detour, 1, ""},
        {"nine parameters", &picked, &api, record(nine), nullptr, 0, unread},
        {"no record", &picked, &api, nullptr, nullptr, 0, unread},
        {"a parameter type missing", &picked, &api, record(no_param_type), nullptr, 0, unread},
        {"the result type missing", &picked, &api, record(no_result_type), nullptr, 0, unread},
        {"no type names", &picked, &no_names, record(mixed), nullptr, 0, unread},
        {"no detour for the shape", &refusing, &api, record(mixed), nullptr, 1,
         "[WARN] Refusing.Row not hooked: no detour for its parameter types"},
    };
    g_settings.log_enabled.store(true);
    PatchLog::SetHostCallback(&Capture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_lines.clear();
        g_pick_calls = 0;
        EXPECT_EQ(RowDetour(*c.row, *c.api, c.method), c.expected);
        EXPECT_EQ(g_pick_calls, c.picks);
        EXPECT_EQ(g_lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        EXPECT_EQ(g_names_live, 0) << "every type name is handed back";
    }
    PatchLog::ClearHostCallback();

    // The shape the row was shown for the mixed method.
    RowDetour(picked, api, record(mixed));
    EXPECT_EQ(g_picked_shape.param_count, 5u);
    const ValueClass expected[] = {ValueClass::Single, ValueClass::Double, ValueClass::General, ValueClass::General,
                                   ValueClass::General};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(g_picked_shape.params[i], expected[i]) << "parameter " << i;
    EXPECT_EQ(g_picked_shape.result, ValueClass::Double);
}

}  // namespace
