#include <gtest/gtest.h>

#include <set>

#include "hooks/hook_table.h"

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
        EXPECT_NE(kHookTable[i].detour, nullptr) << kHookTable[i].label;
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

}  // namespace
