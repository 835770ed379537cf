// Exported C runtime and kernel32 functions hooked in place: results through
// the detour and through the trampoline equal the unhooked ones.
#include <gtest/gtest.h>

#include <atomic>

#include "win_test_support.h"

namespace {

using win_test::EngineSession;

template <typename F>
F Export(const wchar_t* module, const char* name) {
  HMODULE m = GetModuleHandleW(module);
  return m ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

using StrlenFn = size_t(__cdecl*)(const char*);
using MemcmpFn = int(__cdecl*)(const void*, const void*, size_t);
using AbsFn = int(__cdecl*)(int);
using MulDivFn = int(WINAPI*)(int, int, int);
using LstrlenFn = int(WINAPI*)(const char*);

std::atomic<int> g_calls{0};
StrlenFn g_strlen;
MemcmpFn g_memcmp;
AbsFn g_abs;
MulDivFn g_muldiv;
LstrlenFn g_lstrlen;

// The hooked functions are used by the rest of the process too (the test
// framework calls strlen), so the detours only count and pass through.
size_t __cdecl StrlenDetour(const char* s) { ++g_calls; return g_strlen(s); }
int __cdecl MemcmpDetour(const void* a, const void* b, size_t n) { ++g_calls; return g_memcmp(a, b, n); }
int __cdecl AbsDetour(int v) { ++g_calls; return g_abs(v); }
int WINAPI MulDivDetour(int a, int b, int c) { ++g_calls; return g_muldiv(a, b, c); }
int WINAPI LstrlenDetour(const char* s) { ++g_calls; return g_lstrlen(s); }

// Calls `check` unhooked, hooked (through the detour) and through the
// trampoline; each must give the same results.
template <typename F, typename Check>
void HookAndCompare(F target, F detour, F* original, Check check) {
  ASSERT_NE(target, nullptr);
  volatile F via_target = target;  // keeps the compiler from calling a builtin
  const auto unhooked = check(via_target);
  ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(detour),
                          reinterpret_cast<void**>(original)),
            MH_OK);
  ASSERT_EQ(MH_EnableHook(reinterpret_cast<void*>(target)), MH_OK);
  const int before = g_calls.load();
  const auto hooked = check(via_target);
  EXPECT_GT(g_calls.load(), before) << "the detour did not run";
  const auto trampoline = check(*original);
  ASSERT_EQ(MH_RemoveHook(reinterpret_cast<void*>(target)), MH_OK);
  const int after_removal = g_calls.load();
  EXPECT_EQ(check(via_target), unhooked);
  EXPECT_EQ(g_calls.load(), after_removal);
  EXPECT_EQ(hooked, unhooked);
  EXPECT_EQ(trampoline, unhooked);
}

TEST(RealFunctions, CRuntimeAndKernel32) {
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  static const char kText[] = "a string of some length, 37 chars...";
  static const char kOther[] = "a string of some length, 37 chars..!";

  HookAndCompare(Export<StrlenFn>(L"msvcrt.dll", "strlen"), &StrlenDetour, &g_strlen, [](StrlenFn f) {
    return std::vector<size_t>{f(kText), f(""), f(kText + 30)};
  });
  HookAndCompare(Export<MemcmpFn>(L"msvcrt.dll", "memcmp"), &MemcmpDetour, &g_memcmp, [](MemcmpFn f) {
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    return std::vector<int>{sign(f(kText, kOther, 37)), sign(f(kOther, kText, 37)), f(kText, kOther, 35), f(kText, kText, 0)};
  });
  HookAndCompare(Export<AbsFn>(L"msvcrt.dll", "abs"), &AbsDetour, &g_abs, [](AbsFn f) {
    return std::vector<int>{f(-5), f(5), f(0), f(-2147483647)};
  });
  HookAndCompare(Export<MulDivFn>(L"kernel32.dll", "MulDiv"), &MulDivDetour, &g_muldiv, [](MulDivFn f) {
    return std::vector<int>{f(10, 20, 3), f(-7, 3, 2), f(1, 1, 0)};
  });
  HookAndCompare(Export<LstrlenFn>(L"kernel32.dll", "lstrlenA"), &LstrlenDetour, &g_lstrlen, [](LstrlenFn f) {
    return std::vector<int>{f(kText), f("")};
  });
}

}  // namespace
