#include "stack_dump.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace soak {

namespace {

constexpr int kMaxFrames = 64;

struct Stack {
    DWORD id = 0;
    bool held = false;  // suspended and its context read
    int frames = 0;
    DWORD64 pc[kMaxFrames] = {};
};

// What the walking thread leaves for the waiting one; never freed when the
// walker is left behind.
struct Dump {
    std::vector<Stack> stacks;
    volatile LONG collected = 0;  // the stacks are complete
    std::string text;             // set by the walker last, with names
};

using NtQueryInformationThreadFn = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);

struct ThreadBasicInformation {
    LONG exit_status;
    void* teb;
    void* client_process;
    void* client_thread;
    ULONG_PTR affinity;
    LONG priority;
    LONG base_priority;
};

// The stack's range from the thread's TEB (its NT_TIB): reads stay inside it.
bool StackRange(HANDLE thread, DWORD64* low, DWORD64* high) {
    static const auto query = reinterpret_cast<NtQueryInformationThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    ThreadBasicInformation info{};
    if (!query || query(thread, 0, &info, sizeof info, nullptr) != 0 || !info.teb) return false;
    const NT_TIB* tib = static_cast<const NT_TIB*>(info.teb);
    *low = reinterpret_cast<DWORD64>(tib->StackLimit);
    *high = reinterpret_cast<DWORD64>(tib->StackBase);
    return *low < *high;
}

// Walks a suspended thread's stack. Allocates nothing and takes no lock a
// held thread could own, apart from the unwind table look-up.
void Walk(HANDLE thread, Stack& stack) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (!GetThreadContext(thread, &context)) return;
    stack.held = true;
    DWORD64 low = 0, high = 0;
    const bool bounded = StackRange(thread, &low, &high);
    auto inside = [&](DWORD64 at) { return bounded && at >= low && at + 8 <= high; };
    while (stack.frames < kMaxFrames && context.Rip != 0) {
        stack.pc[stack.frames++] = context.Rip;
        const DWORD64 rsp = context.Rsp;
        if (!inside(rsp)) break;
        DWORD64 image = 0;
        // A return address points past the call: look up the call itself.
        const DWORD64 lookup = stack.frames == 1 ? context.Rip : context.Rip - 1;
        if (RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(lookup, &image, nullptr)) {
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, context.Rip, function, &context, &handler_data, &establisher,
                             nullptr);
        } else {
            // Code without unwind data (a trampoline, a leaf): the return
            // address is on top.
            context.Rip = *reinterpret_cast<const DWORD64*>(rsp);
            context.Rsp = rsp + 8;
        }
        if (context.Rsp <= rsp) break;
    }
}

std::string Line(DWORD64 pc, bool names) {
    char text[MAX_PATH + 64];
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = {};
    if (names && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    reinterpret_cast<LPCWSTR>(pc), &module) &&
        GetModuleFileNameW(module, path, MAX_PATH)) {
        const wchar_t* name = path;
        for (const wchar_t* p = path; *p; ++p)
            if (*p == L'\\' || *p == L'/') name = p + 1;
        std::snprintf(text, sizeof text, "%ls+0x%llx", name,
                      static_cast<unsigned long long>(pc - reinterpret_cast<DWORD64>(module)));
        return text;
    }
    // Without names: the allocation the address lies in, found without a lock.
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<void*>(pc), &region, sizeof region) && region.Type == MEM_IMAGE)
        std::snprintf(text, sizeof text, "image@%p+0x%llx", region.AllocationBase,
                      static_cast<unsigned long long>(pc - reinterpret_cast<DWORD64>(region.AllocationBase)));
    else
        std::snprintf(text, sizeof text, "0x%llx (no module)", static_cast<unsigned long long>(pc));
    return text;
}

std::string Format(const std::vector<Stack>& stacks, bool names) {
    std::string text;
    char head[96];
    for (const Stack& s : stacks) {
        std::snprintf(head, sizeof head, "thread %lu%s\n", static_cast<unsigned long>(s.id),
                      s.held ? "" : " (could not be held)");
        text += head;
        for (int i = 0; i < s.frames; ++i) {
            std::snprintf(head, sizeof head, "  #%-2d ", i);
            text += head + Line(s.pc[i], names) + "\n";
        }
    }
    return text;
}

DWORD WINAPI Walker(void* context) {
    Dump& dump = *static_cast<Dump*>(context);
    // The list is taken, and its room reserved, before any thread is held.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        const DWORD pid = GetCurrentProcessId(), self = GetCurrentThreadId();
        for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == pid && entry.th32ThreadID != self) {
                dump.stacks.emplace_back();
                dump.stacks.back().id = entry.th32ThreadID;
            }
        CloseHandle(snapshot);
    }
    for (Stack& stack : dump.stacks) {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                                   stack.id);
        if (!thread) continue;
        if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
            Walk(thread, stack);
            ResumeThread(thread);
        }
        CloseHandle(thread);
    }
    InterlockedExchange(&dump.collected, 1);
    dump.text = Format(dump.stacks, true);
    return 0;
}

}  // namespace

std::string DumpThreadStacks(DWORD timeout_ms) {
    auto dump = std::make_unique<Dump>();
    HANDLE walker = CreateThread(nullptr, 0, Walker, dump.get(), 0, nullptr);
    if (!walker) return "(no thread for the stack walk)\n";
    if (WaitForSingleObject(walker, timeout_ms) == WAIT_OBJECT_0) {
        CloseHandle(walker);
        return std::move(dump->text);
    }
    CloseHandle(walker);
    // The walker is stuck (in a name look-up, most likely): it keeps its
    // state, and the stacks it collected are printed without names.
    Dump* left = dump.release();
    if (InterlockedCompareExchange(&left->collected, 0, 0) == 0) return "(the stack walk did not finish)\n";
    return "(module names not available: the look-up did not finish)\n" + Format(left->stacks, false);
}

namespace {

constexpr int kScanSlots = 2048;  // 16 KB of stack
constexpr int kMaxCandidates = 24;

struct RemoteStack {
    DWORD id = 0;
    bool held = false;
    DWORD64 rip = 0;
    int count = 0;
    DWORD64 pc[kMaxCandidates] = {};
};

struct RemoteDump {
    DWORD pid = 0;
    HANDLE process = nullptr;
    std::vector<RemoteStack> stacks;
    volatile LONG collected = 0;
    std::string text;
};

bool InRemoteCode(HANDLE process, DWORD64 at) {
    MEMORY_BASIC_INFORMATION region{};
    if (!VirtualQueryEx(process, reinterpret_cast<void*>(at), &region, sizeof region)) return false;
    const DWORD exec = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & exec) != 0;
}

std::string RemoteLine(HANDLE process, DWORD64 pc) {
    char text[MAX_PATH + 64];
    MEMORY_BASIC_INFORMATION region{};
    wchar_t path[MAX_PATH] = {};
    if (VirtualQueryEx(process, reinterpret_cast<void*>(pc), &region, sizeof region) && region.Type == MEM_IMAGE &&
        K32GetMappedFileNameW(process, region.AllocationBase, path, MAX_PATH)) {
        const wchar_t* name = path;
        for (const wchar_t* p = path; *p; ++p)
            if (*p == L'\\' || *p == L'/') name = p + 1;
        std::snprintf(text, sizeof text, "%ls+0x%llx", name,
                      static_cast<unsigned long long>(pc - reinterpret_cast<DWORD64>(region.AllocationBase)));
    } else {
        std::snprintf(text, sizeof text, "0x%llx (no module)", static_cast<unsigned long long>(pc));
    }
    return text;
}

DWORD WINAPI RemoteWalker(void* context) {
    RemoteDump& dump = *static_cast<RemoteDump*>(context);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == dump.pid) {
                dump.stacks.emplace_back();
                dump.stacks.back().id = entry.th32ThreadID;
            }
        CloseHandle(snapshot);
    }
    std::vector<DWORD64> slots(kScanSlots);
    for (RemoteStack& stack : dump.stacks) {
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, stack.id);
        if (!thread) continue;
        if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(thread, &context)) {
                stack.held = true;
                stack.rip = context.Rip;
                SIZE_T got = 0;
                ReadProcessMemory(dump.process, reinterpret_cast<void*>(context.Rsp), slots.data(),
                                  slots.size() * sizeof slots[0], &got);
                for (size_t i = 0; i < got / sizeof slots[0] && stack.count < kMaxCandidates; ++i)
                    if (slots[i] > 0x10000 && InRemoteCode(dump.process, slots[i])) stack.pc[stack.count++] = slots[i];
            }
            ResumeThread(thread);
        }
        CloseHandle(thread);
    }
    InterlockedExchange(&dump.collected, 1);
    std::string text;
    char head[96];
    for (const RemoteStack& s : dump.stacks) {
        std::snprintf(head, sizeof head, "thread %lu%s\n", static_cast<unsigned long>(s.id),
                      s.held ? "" : " (gave no context)");
        text += head;
        if (!s.held) continue;
        text += "  at " + RemoteLine(dump.process, s.rip) + "\n";
        for (int i = 0; i < s.count; ++i) text += "  <- " + RemoteLine(dump.process, s.pc[i]) + "\n";
    }
    dump.text = std::move(text);
    return 0;
}

}  // namespace

std::string DumpProcessStacks(DWORD pid, DWORD timeout_ms) {
    auto dump = std::make_unique<RemoteDump>();
    dump->pid = pid;
    dump->process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!dump->process) return "(the process cannot be opened)\n";
    HANDLE walker = CreateThread(nullptr, 0, RemoteWalker, dump.get(), 0, nullptr);
    if (!walker) return "(no thread for the stack walk)\n";
    if (WaitForSingleObject(walker, timeout_ms) == WAIT_OBJECT_0) {
        CloseHandle(walker);
        CloseHandle(dump->process);
        return std::move(dump->text);
    }
    CloseHandle(walker);
    // A thread of the other process gave no context: the walker stays
    // behind with its record.
    RemoteDump* left = dump.release();
    std::string text = "(the stack walk did not finish: a thread gave no context)\n";
    if (InterlockedCompareExchange(&left->collected, 0, 0) == 0) {
        for (const RemoteStack& s : left->stacks) {
            if (!s.held) continue;
            text += "thread " + std::to_string(s.id) + " at " + RemoteLine(left->process, s.rip) + "\n";
            for (int i = 0; i < s.count; ++i) text += "  <- " + RemoteLine(left->process, s.pc[i]) + "\n";
        }
    }
    return text;
}

}  // namespace soak
