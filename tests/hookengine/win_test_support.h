// Shared pieces of the engine tests under Wine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "hookengine/hookengine.h"
#include "prologue_cases.h"
#include "unholdable_thread.h"

namespace win_test {

using Fn = uint64_t (*)();

// One page of executable memory, optionally at a chosen address.
class CodePage {
 public:
  explicit CodePage(void* at = nullptr)
      : page_(static_cast<uint8_t*>(VirtualAlloc(at, prologue_cases::kPageSize, MEM_RESERVE | MEM_COMMIT,
                                                 PAGE_EXECUTE_READWRITE))) {}
  ~CodePage() {
    if (page_ != nullptr) VirtualFree(page_, 0, MEM_RELEASE);
  }
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;

  uint8_t* data() const { return page_; }
  Fn fn() const { return reinterpret_cast<Fn>(page_); }
  void Load(const prologue_cases::Case& c) {
    prologue_cases::Materialize(c, page_);
    FlushInstructionCache(GetCurrentProcess(), page_, prologue_cases::kPageSize);
  }

 private:
  uint8_t* page_;
};

// Initialises the engine for one test and tears it down afterwards.
class EngineSession {
 public:
  EngineSession() : status_(MH_Initialize()) {}
  ~EngineSession() {
    if (status_ == MH_OK) MH_Uninitialize();
  }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  MH_STATUS status() const { return status_; }

 private:
  MH_STATUS status_;
};

inline prologue_cases::Case FindCase(const char* name) {
  for (const auto& c : prologue_cases::AllCases()) {
    if (std::strcmp(c.name, name) == 0) return c;
  }
  return {};
}

}  // namespace win_test
