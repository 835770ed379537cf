// Runs the relocated prologues natively: each crafted function's trampoline
// is emitted into a page near the function and into one more than 4 GB away
// (where branches need their absolute forms), then called.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>

#include "prologue_cases.h"
#include "trampoline_builder.h"

namespace {

using namespace hookengine;
using prologue_cases::Case;

class Page {
 public:
  // At `at` exactly when given (never over an existing mapping), else anywhere.
  explicit Page(uint64_t at = 0) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_FIXED_NOREPLACE
    if (at != 0) flags |= MAP_FIXED_NOREPLACE;
#endif
    void* p = mmap(reinterpret_cast<void*>(at), prologue_cases::kPageSize, PROT_READ | PROT_WRITE | PROT_EXEC, flags,
                   -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Page() {
    if (data_ != nullptr) munmap(data_, prologue_cases::kPageSize);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  uint8_t* data() const { return data_; }
  uint64_t addr() const { return reinterpret_cast<uint64_t>(data_); }

 private:
  uint8_t* data_;
};

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// A page whose distance from `origin` lies in [min, max). Several places on
// both sides are tried: the sanitizers' shadow memory owns large ranges, and
// a kernel without MAP_FIXED_NOREPLACE treats the address as a mere hint.
std::unique_ptr<Page> PageAtDistance(uint64_t origin, uint64_t min, uint64_t max) {
  constexpr uint64_t kUserTop = 1ull << 47;
  for (uint64_t step : {64ull << 20, 512ull << 20, 8ull << 30, 64ull << 30, 512ull << 30, 4ull << 40}) {
    for (bool up : {true, false}) {
      if (!up && origin < step) continue;
      const uint64_t at = (up ? origin + step : origin - step) & ~uint64_t{prologue_cases::kPageSize - 1};
      if (at == 0 || at >= kUserTop) continue;
      auto page = std::make_unique<Page>(at);
      if (page->data() == nullptr) continue;
      const uint64_t d = Distance(page->addr(), origin);
      if (d >= min && d < max) return page;
    }
  }
  return nullptr;
}

uint64_t Call(const void* code) {
  using Fn = uint64_t (*)();
  return reinterpret_cast<Fn>(const_cast<void*>(code))();
}

class RelocationTest : public testing::TestWithParam<Case> {};

TEST_P(RelocationTest, TrampolineBehavesLikeTheOriginal) {
  const Case& c = GetParam();
  Page code;
  ASSERT_NE(code.data(), nullptr);
  prologue_cases::Materialize(c, code.data());

  ProloguePlan plan;
  const BuildStatus planned = PlanPrologue(code.data(), prologue_cases::kPageSize, code.addr(), &plan);
  if (!c.hookable) {
    EXPECT_EQ(planned, BuildStatus::kUnsupported);
    return;
  }
  ASSERT_EQ(planned, BuildStatus::kOk);
  EXPECT_GE(plan.patch_len, kPatchSize);
  EXPECT_EQ(Call(code.data()), c.expected) << "the crafted function itself";

  const std::unique_ptr<Page> near_page = PageAtDistance(code.addr(), prologue_cases::kPageSize, 1ull << 30);
  const std::unique_ptr<Page> far_page = PageAtDistance(code.addr(), (1ull << 32) + 1, 1ull << 47);
  ASSERT_NE(near_page, nullptr) << "no free page within 1 GB";
  ASSERT_NE(far_page, nullptr) << "no free page more than 4 GB away";

  for (Page* page : {near_page.get(), far_page.get()}) {
    const bool far = page == far_page.get();
    SCOPED_TRACE(far ? "far trampoline" : "near trampoline");
    Trampoline t;
    const BuildStatus emitted = EmitTrampoline(plan, code.data(), page->addr(), &t);
    if (far && c.uses_rip_data) {
      EXPECT_EQ(emitted, BuildStatus::kOutOfRange);
      uint64_t lo = 0, hi = 0;
      ASSERT_TRUE(PlacementWindow(plan, 0x10000, &lo, &hi));
      EXPECT_TRUE(page->addr() < lo || page->addr() > hi);
      continue;
    }
    ASSERT_EQ(emitted, BuildStatus::kOk);
    std::memcpy(page->data(), t.code, t.size);
    // The patch that would be written: the moved bytes are gone.
    std::memset(code.data(), 0xCC, plan.patch_len);
    prologue_cases::ResetCounter(code.data());
    EXPECT_EQ(Call(page->data()), c.expected);
    prologue_cases::Materialize(c, code.data());
  }
}

INSTANTIATE_TEST_SUITE_P(Crafted, RelocationTest, testing::ValuesIn(prologue_cases::AllCases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RelocationPlan, BranchBackIntoCopyExtendsIt) {
  // xor eax,eax; L: inc eax; cmp eax,5; jne L; ret
  const uint8_t code[] = {0x31, 0xC0, 0xFF, 0xC0, 0x83, 0xF8, 0x05, 0x75, 0xF9, 0xC3, 0xCC};
  ProloguePlan plan;
  ASSERT_EQ(PlanPrologue(code, sizeof code, 0x140001000, &plan), BuildStatus::kOk);
  EXPECT_EQ(plan.copy_len, 9);
  EXPECT_EQ(plan.count, 4);
  EXPECT_TRUE(plan.insns[3].internal);
}

TEST(RelocationPlan, BranchIntoTheMiddleOfAnInstructionIsRefused) {
  // mov eax, imm32 whose bytes are entered by a later jump: L+1 is not an
  // instruction start of the copy.
  const uint8_t code[] = {0xB8, 0x01, 0x02, 0x03, 0x04, 0x90, 0xEB, 0xF9, 0xC3};
  ProloguePlan plan;
  EXPECT_EQ(PlanPrologue(code, sizeof code, 0x140001000, &plan), BuildStatus::kUnsupported);
}

TEST(RelocationPlan, UnrelocatableInstructionsAreRefused) {
  const std::vector<std::vector<uint8_t>> refused = {
      {0x67, 0x8B, 0x05, 0, 0, 0, 0, 0xC3},              // EIP-relative operand
      {0xC7, 0xF8, 0, 0, 0, 0, 0xC3},                    // xbegin
      {0x66, 0xE9, 0x10, 0x00, 0xC3, 0xCC, 0xCC, 0xCC},  // jmp with operand-size prefix
      {0x0F, 0x0B, 0x48, 0x89, 0xE5},                    // ud2, then more code
      {0xC3, 0x90, 0x90, 0x55, 0x48},                    // ret, padding, then more code
      {0xEB, 0x01, 0xCC, 0xCC, 0xCC},                    // jmp into the padding the patch covers
      {0x74, 0x01, 0xC3, 0x90, 0x90, 0x55},              // jz over the ret into nop padding
  };
  for (size_t i = 0; i < refused.size(); ++i) {
    ProloguePlan plan;
    EXPECT_EQ(PlanPrologue(refused[i].data(), refused[i].size(), 0x140001000, &plan), BuildStatus::kUnsupported)
        << "case " << i;
  }
  // A prologue cut short by unreadable memory cannot be decoded.
  const uint8_t cut[] = {0x48, 0x89, 0x5C};
  ProloguePlan plan;
  EXPECT_EQ(PlanPrologue(cut, sizeof cut, 0x140001000, &plan), BuildStatus::kUnsupported);
}

TEST(RelocationPlan, PlacementWindowCoversTargetAndData) {
  // mov rax, [rip + 0x7F000000]: data almost 2 GB above the target.
  const uint8_t code[] = {0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x7F, 0xC3, 0xCC};
  const uint64_t target = 0x100000000;
  ProloguePlan plan;
  ASSERT_EQ(PlanPrologue(code, sizeof code, target, &plan), BuildStatus::kOk);
  uint64_t lo = 0, hi = 0;
  ASSERT_TRUE(PlacementWindow(plan, 0x10000, &lo, &hi));
  const uint64_t data = target + 7 + 0x7F000000;
  EXPECT_TRUE(FitsRel32(lo, data));
  EXPECT_TRUE(FitsRel32(hi + 0x10000, target));
  EXPECT_GT(lo, target - 0x10000000) << "the window must shrink towards the data";
  // Emitting at both ends of the window works; just outside it does not.
  Trampoline t;
  EXPECT_EQ(EmitTrampoline(plan, code, lo, &t), BuildStatus::kOk);
  EXPECT_EQ(EmitTrampoline(plan, code, hi, &t), BuildStatus::kOk);
  EXPECT_EQ(EmitTrampoline(plan, code, data - 0x80000100ull, &t), BuildStatus::kOutOfRange);
}

}  // namespace
