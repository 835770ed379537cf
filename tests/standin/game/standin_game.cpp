// StandinGame.exe: the stand-in game process. It loads the stand-in
// GameAssembly.dll the way the engine's player would, can open the engine's
// window, loads QuenvarPerfPatch.dll and starts it like a loader or a host
// plug-in, and runs frames by calling InputManager.Update through its method
// record.
//
// Command line (every option is --name or --name=value):
//   --standin=PATH          stand-in module (default: GameAssembly.dll beside this exe)
//   --load-delay-ms=N       load the stand-in N ms after start; -1 never (default 0: at once,
//                           before the patch is started)
//   --standin-init=LIST     applied inside the stand-in while it loads, before anything can
//                           query it: "switch=value" items and "hide=IMAGE" items separated
//                           by ';' (e.g. "hold_main_thread=1;hide=Game.dll")
//   --release-main-ms=N     clear hold_main_thread N ms after the stand-in was loaded
//   --show-image=NAME:MS    make a hidden image present MS ms after the stand-in was loaded
//                           (repeatable)
//   --window                create a top-level window of class "UnityWndClass"
//   --window-delay-ms=N     ... N ms after the stand-in was loaded (default 0)
//   --extra-module=PATH     load this module (e.g. extra\coreclr.dll) ...
//   --extra-delay-ms=N      ... N ms after the stand-in was loaded (default 0)
//   --patch=PATH            the patch (default: QuenvarPerfPatch.dll beside this exe)
//   --start=MODE            none | standalone (Kinetra_Initialize) | host (Kinetra_InitializeEx) |
//                           plugin (the --plugin's plugin_load); default none
//   --plugin=PATH           a host plug-in: a DLL exporting int32_t plugin_load(void), which starts
//                           the patch, and int32_t plugin_unload(void), which --shutdown calls
//   --start-after=TEXT      make the start only once the watched log file contains TEXT (waiting
//                           as --wait-ms says; "START-AFTER found|timeout"); the log file is then
//                           not deleted before the start (the text is this run's: a loader wrote it)
//   --cfg:FIELD=VALUE       a HostConfig field for a host start (int32 fields by name;
//                           version=1|2|3 also sets the record size; log_directory=TEXT;
//                           log_callback=0 leaves the callback out). The callback prints
//                           "CB <level> <message>" lines to stdout.
//   --log-file=PATH         the patch's log file to watch (default: quenvar_perf_fix.log beside
//                           this exe); a host start with a callback watches the callback output
//                           instead. A left-over file is deleted before the patch starts.
//   --wait-text=TEXT        before the frames, wait until the watched output contains TEXT ...
//   --wait-ms=N             ... for at most N ms (default 10000)
//   --script=TEXT           the per-frame script (syntax in gameassembly/frame_script.cpp)
//   --frames=N              frames to run once the wait is over (default 0)
//   --frame-ms=N            pause between frames (default 0)
//   --frames-until=TEXT     after the --frames, keep running frames until the watched output
//                           contains TEXT, for at most --wait-ms ("WAIT found|timeout TEXT")
//   --wait-after-frames=TEXT  after the frames, wait the same way for TEXT
//   --run-ms=N              keep the process (and its window) alive N ms before the frames
//   --shutdown              call Kinetra_Shutdown at the end
//   --print-calls           print "CALLS <method> <count>" for every stand-in method called
//   --version-check         at start, call into version.dll and winmm.dll as a Unity player does
//                           (it imports both): prints "VERSION <language name of 0x409> <size of
//                           kernel32.dll's version information>" and "WINMM <FOURCC of "abcd" in
//                           hex> <timeGetDevCaps result> <its smallest period>"
//   --print-module=NAME     at the end, print "MODULE <NAME> loaded|absent" (repeatable)
//   --remove-class=NS:NAME  take a class out of the model right after the stand-in loaded
//                           (repeatable; NS may be empty)
//   --remove-field=NS:CLASS:FIELD    ... a field (repeatable)
//   --remove-method=NS:CLASS:NAME:N  ... a method with N parameters (repeatable)
//   --foreign-hook=METHOD   another patcher's inline hook (a near jump) on the compiled method
//                           named as in standin_api.h (e.g. "Cursor.set_visible(bool)"), put in
//                           place before the patch starts; its code counts the calls it passes
//                           on. --print-calls adds "FOREIGN <method> <count>" (repeatable)
//   --hold-install-mutex=WHEN  another patcher holds the hook install mutex from before the start
//                           until: "wait" the wait text was seen, "shutdown" the shutdown returned
//   --wait-counter=NAME:MIN after the wait text, wait (as long again) until the stand-in's counter
//                           NAME reaches MIN
//   --callback-update-on=TEXT  the callback calls Kinetra_UpdateRuntimeConfig whenever a message
//                           contains TEXT, with the start record changed by ...
//   --update-cfg:FIELD=VALUE   ... these fields (as --cfg:)
//   --await-start-thread    after the shutdown, wait (at most 30 s) until the process has no more
//                           threads than right before the start: "THREADS settled|busy"
//   --frames-after-shutdown=N  run N frames after the shutdown: "FRAMES_AFTER <n>", then the
//                           --print-calls lines again, each behind "AFTER "
//   --print-counters=A,B    at the end, "COUNTER <name> <value>" for each stand-in counter
//   --game-filter=WHEN      the game's crash handler: an unhandled-exception filter, installed
//                           "before" the patch starts or "after" the wait text was seen. When it
//                           runs it writes "GAME-FILTER <code in hex> log-had-crash=<0|1>" to
//                           game_crash_handler.txt beside this exe (whether the watched log
//                           already held a "[CRASH]" line) and ends the process
//   --raise=KIND            after the frames, the game's code raises KIND (av | managed) on this
//                           thread, outside every frame and detour
//   --call-patch=NAME       after the frames, call the patch's export NAME (void(void))
//   --terminate             at the very end, end the process with TerminateProcess (a forced exit)
//   --print-prologue        at the end, "PROLOGUE original|changed": the first bytes of the
//                           compiled InputManager.Update against those seen at load
//
// Output lines: "START <rc>", "WAIT <found|timeout> <text>", "FRAMES <n>", "WINDOW <ok|failed>",
// "EXTRA <ok|failed>", "SHUTDOWN <rc>", "VERSION ...", "MODULE ...", plus the CB lines.
// Exit status: 0 success; 2 bad command line; 3 a module or export could not be loaded;
// 4 a wait text was not seen in time; 5 fewer frames ran than asked (InputManager.Update missing).
#include <windows.h>
#include <mmsystem.h>
#include <winver.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>


#include <atomic>

#include "hookengine/hookengine.h"
#include "quenvar/host_api.h"
#include "standin_api.h"
#include "thread_count.h"

namespace {

struct Options {
    std::wstring standin;
    long load_delay_ms = 0;
    std::string standin_init;
    long release_main_ms = -1;
    std::vector<std::pair<std::string, long>> show_images;
    bool window = false;
    long window_delay_ms = 0;
    std::wstring extra_module;
    long extra_delay_ms = 0;
    std::wstring patch;
    std::string start = "none";
    std::wstring plugin;
    std::string start_after;
    std::vector<std::pair<std::string, std::string>> config;
    std::wstring log_file;
    std::string wait_text;
    long wait_ms = 10000;
    std::string script;
    bool has_script = false;
    long frames = 0;
    long frame_ms = 0;
    std::string wait_after_frames;
    std::string frames_until;
    long run_ms = 0;
    bool shutdown = false;
    bool print_calls = false;
    bool version_check = false;
    std::vector<std::wstring> print_modules;
    std::vector<std::vector<std::string>> remove_classes, remove_fields, remove_methods;
    std::vector<std::string> foreign_hooks;
    std::string hold_mutex;  // "", "wait" or "shutdown"
    std::string wait_counter;
    long wait_counter_min = 0;
    std::string callback_update_on;
    std::vector<std::pair<std::string, std::string>> update_config;
    bool await_start_thread = false;
    long frames_after_shutdown = 0;
    std::vector<std::string> print_counters;
    bool print_prologue = false;
    std::string game_filter;  // "", "before" or "after"
    std::string raise;        // "", "av" or "managed"
    std::string call_patch;
    bool terminate = false;
};

// "a:b:c" into its parts (empty parts kept).
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

std::wstring Widen(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::wstring ExeDirectory() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

bool ParseLong(const std::string& text, long* out) {
    char* end = nullptr;
    *out = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

bool Parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) return false;
        arg.erase(0, 2);
        const size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
        bool ok = true;
        if (name.rfind("cfg:", 0) == 0) o->config.emplace_back(name.substr(4), value);
        else if (name == "standin") o->standin = Widen(value);
        else if (name == "load-delay-ms") ok = ParseLong(value, &o->load_delay_ms);
        else if (name == "standin-init") o->standin_init = value;
        else if (name == "release-main-ms") ok = ParseLong(value, &o->release_main_ms);
        else if (name == "show-image") {
            const size_t colon = value.rfind(':');
            long ms = 0;
            ok = colon != std::string::npos && ParseLong(value.substr(colon + 1), &ms);
            if (ok) o->show_images.emplace_back(value.substr(0, colon), ms);
        } else if (name == "window") o->window = true;
        else if (name == "window-delay-ms") ok = ParseLong(value, &o->window_delay_ms);
        else if (name == "extra-module") o->extra_module = Widen(value);
        else if (name == "extra-delay-ms") ok = ParseLong(value, &o->extra_delay_ms);
        else if (name == "patch") o->patch = Widen(value);
        else if (name == "start") {
            o->start = value;
            ok = value == "none" || value == "standalone" || value == "host" || value == "plugin";
        } else if (name == "plugin") o->plugin = Widen(value);
        else if (name == "start-after") o->start_after = value;
        else if (name == "log-file") o->log_file = Widen(value);
        else if (name == "wait-text") o->wait_text = value;
        else if (name == "wait-ms") ok = ParseLong(value, &o->wait_ms);
        else if (name == "script") o->script = value, o->has_script = true;
        else if (name == "frames") ok = ParseLong(value, &o->frames);
        else if (name == "frame-ms") ok = ParseLong(value, &o->frame_ms);
        else if (name == "wait-after-frames") o->wait_after_frames = value;
        else if (name == "frames-until") o->frames_until = value;
        else if (name == "run-ms") ok = ParseLong(value, &o->run_ms);
        else if (name == "shutdown") o->shutdown = true;
        else if (name == "print-calls") o->print_calls = true;
        else if (name == "version-check") o->version_check = true;
        else if (name == "print-module") o->print_modules.push_back(Widen(value));
        else if (name == "remove-class") {
            o->remove_classes.push_back(Split(value, ':'));
            ok = o->remove_classes.back().size() == 2;
        } else if (name == "remove-field") {
            o->remove_fields.push_back(Split(value, ':'));
            ok = o->remove_fields.back().size() == 3;
        } else if (name == "remove-method") {
            o->remove_methods.push_back(Split(value, ':'));
            long n = 0;
            ok = o->remove_methods.back().size() == 4 && ParseLong(o->remove_methods.back()[3], &n);
        } else if (name == "foreign-hook") o->foreign_hooks.push_back(value);
        else if (name == "hold-install-mutex") {
            o->hold_mutex = value;
            ok = value == "wait" || value == "shutdown";
        } else if (name == "wait-counter") {
            const size_t colon = value.rfind(':');
            ok = colon != std::string::npos && ParseLong(value.substr(colon + 1), &o->wait_counter_min);
            if (ok) o->wait_counter = value.substr(0, colon);
        } else if (name == "callback-update-on") o->callback_update_on = value;
        else if (name.rfind("update-cfg:", 0) == 0) o->update_config.emplace_back(name.substr(11), value);
        else if (name == "await-start-thread") o->await_start_thread = true;
        else if (name == "frames-after-shutdown") ok = ParseLong(value, &o->frames_after_shutdown);
        else if (name == "print-counters") o->print_counters = Split(value, ',');
        else if (name == "print-prologue") o->print_prologue = true;
        else if (name == "game-filter") {
            o->game_filter = value;
            ok = value == "before" || value == "after";
        } else if (name == "raise") {
            o->raise = value;
            ok = value == "av" || value == "managed";
        } else if (name == "call-patch") o->call_patch = value;
        else if (name == "terminate") o->terminate = true;
        else ok = false;
        if (!ok) {
            std::fprintf(stderr, "bad option --%s\n", arg.c_str());
            return false;
        }
    }
    const std::wstring dir = ExeDirectory();
    if (o->standin.empty()) o->standin = dir + L"GameAssembly.dll";
    if (o->patch.empty()) o->patch = dir + L"QuenvarPerfPatch.dll";
    if (o->log_file.empty()) o->log_file = dir + L"quenvar_perf_fix.log";
    return true;
}

// A Unity player imports version.dll and winmm.dll and calls them; the
// drop-in loader stands in for either, so these calls must still reach the
// system's functions.
void PrintVersionCheck() {
    wchar_t language[128] = {};
    const DWORD language_length = VerLanguageNameW(0x0409, language, 128);
    wchar_t kernel32[MAX_PATH + 16];
    const UINT n = GetSystemDirectoryW(kernel32, MAX_PATH);
    DWORD info_size = 0;
    if (n > 0 && n < MAX_PATH) {
        lstrcatW(kernel32, L"\\kernel32.dll");
        DWORD ignored = 0;
        info_size = GetFileVersionInfoSizeW(kernel32, &ignored);
    }
    std::printf("VERSION %ls %lu\n", language_length ? language : L"-", static_cast<unsigned long>(info_size));

    TIMECAPS caps{};
    const MMRESULT caps_rc = timeGetDevCaps(&caps, sizeof caps);
    std::printf("WINMM %08lx %u %u\n", static_cast<unsigned long>(mmioStringToFOURCCA("abcd", 0)),
                static_cast<unsigned>(caps_rc), static_cast<unsigned>(caps.wPeriodMin));
}

// --- host record ---

struct ConfigField {
    const char* name;
    size_t offset;
};

#define FIELD(name) {#name, offsetof(HostConfig, name)}
const ConfigField kConfigFields[] = {
    FIELD(enabled), FIELD(fix_physics_raycast), FIELD(fix_cursor_spam), FIELD(cache_display_metrics),
    FIELD(display_cache_refresh_ms), FIELD(coalesce_menu_mouse), FIELD(batch_gameplay_visuals),
    FIELD(fix_audio_thread_leak), FIELD(bepinex_init_timeout_sec), FIELD(bepinex_post_window_grace_ms),
    FIELD(log_enabled), FIELD(log_stats_interval_sec), FIELD(log_hitch_ms), FIELD(log_to_file),
    FIELD(optimize_video_player), FIELD(video_rt_cap_to_screen), FIELD(video_rt_max_height),
    FIELD(reduce_post_process_blur), FIELD(fix_rt_leak), FIELD(fmod_dsp_buffer_length), FIELD(fmod_dsp_num_buffers),
    FIELD(reserved_v2), FIELD(fix_boss_vfx_keyword_thrash), FIELD(boss_vfx_rt_scale), FIELD(judgement_vfx_rt_scale),
    FIELD(reserved_v3), FIELD(size),
};
#undef FIELD

std::mutex g_output_mutex;
std::string g_callback_output;

// A host that pushes its settings from inside the callback, on whatever
// thread the message came from.
std::string g_update_on;
Kinetra_UpdateRuntimeConfig_fn g_update = nullptr;
HostConfig g_update_record{};

void PrintCallback(int32_t level, const char* message) {
    {
        std::lock_guard<std::mutex> lock(g_output_mutex);
        std::printf("CB %d %s\n", level, message ? message : "");
        std::fflush(stdout);
        g_callback_output += message ? message : "";
        g_callback_output += '\n';
    }
    // Outside the lock: the update writes a line of its own, which comes
    // back here on this thread.
    if (g_update && !g_update_on.empty() && message && std::strstr(message, g_update_on.c_str()))
        g_update(&g_update_record);
}

std::wstring g_log_directory;  // lives as long as the host may read it

HostConfig DefaultHostConfig() {
    HostConfig c{};
    c.size = HOSTCONFIG_V3_SIZE;
    c.version = 3;
    c.enabled = 1;
    c.fix_physics_raycast = 1;
    c.fix_cursor_spam = 1;
    c.cache_display_metrics = 1;
    c.display_cache_refresh_ms = 500;
    c.coalesce_menu_mouse = 1;
    c.batch_gameplay_visuals = 1;
    c.fix_audio_thread_leak = 1;
    c.bepinex_init_timeout_sec = 180;
    c.bepinex_post_window_grace_ms = 1500;
    c.log_enabled = 1;
    c.log_stats_interval_sec = 10;
    c.log_to_file = 1;
    c.log_callback = &PrintCallback;
    c.optimize_video_player = 1;
    c.video_rt_cap_to_screen = 1;
    c.fix_rt_leak = 1;
    c.fix_boss_vfx_keyword_thrash = 1;
    c.boss_vfx_rt_scale = 100;
    c.judgement_vfx_rt_scale = 100;
    return c;
}

bool ApplyConfigFields(const std::vector<std::pair<std::string, std::string>>& fields, HostConfig* config) {
    HostConfig& c = *config;
    for (const auto& [name, value] : fields) {
        long number = 0;
        if (name == "log_directory") {
            g_log_directory = Widen(value);
            c.log_directory = g_log_directory.c_str();
            continue;
        }
        if (!ParseLong(value, &number)) return false;
        if (name == "version") {
            c.version = static_cast<uint32_t>(number);
            c.size = number == 1 ? HOSTCONFIG_V1_SIZE : number == 2 ? HOSTCONFIG_V2_SIZE : HOSTCONFIG_V3_SIZE;
            continue;
        }
        if (name == "log_callback") {
            if (number == 0) c.log_callback = nullptr;
            continue;
        }
        bool known = false;
        for (const ConfigField& field : kConfigFields) {
            if (name == field.name) {
                const int32_t v = static_cast<int32_t>(number);
                std::memcpy(reinterpret_cast<char*>(&c) + field.offset, &v, sizeof v);
                known = true;
            }
        }
        if (!known) return false;
    }
    return true;
}

bool BuildHostConfig(const Options& o, HostConfig* config) {
    HostConfig c = DefaultHostConfig();
    if (!ApplyConfigFields(o.config, &c)) return false;
    *config = c;
    return true;
}

// --- the stand-in module ---

struct Standin {
    HMODULE module = nullptr;
    decltype(&standin_set) set = nullptr;
    decltype(&standin_set_image_present) set_image_present = nullptr;
    decltype(&standin_set_frame_script) set_frame_script = nullptr;
    decltype(&standin_run_frames) run_frames = nullptr;
    decltype(&standin_calls) calls = nullptr;
    decltype(&standin_method_text) method_text = nullptr;
    decltype(&standin_remove_class) remove_class = nullptr;
    decltype(&standin_remove_field) remove_field = nullptr;
    decltype(&standin_remove_method) remove_method = nullptr;
    decltype(&standin_compiled) compiled = nullptr;
    decltype(&standin_counter) counter = nullptr;
};

bool LoadStandin(const Options& o, Standin* s) {
    SetEnvironmentVariableA("STANDIN_INIT", o.standin_init.empty() ? nullptr : o.standin_init.c_str());
    s->module = LoadLibraryW(o.standin.c_str());
    if (!s->module) return false;
#define LOAD(member, name) s->member = reinterpret_cast<decltype(s->member)>(GetProcAddress(s->module, name))
    LOAD(set, "standin_set");
    LOAD(set_image_present, "standin_set_image_present");
    LOAD(set_frame_script, "standin_set_frame_script");
    LOAD(run_frames, "standin_run_frames");
    LOAD(calls, "standin_calls");
    LOAD(method_text, "standin_method_text");
    LOAD(remove_class, "standin_remove_class");
    LOAD(remove_field, "standin_remove_field");
    LOAD(remove_method, "standin_remove_method");
    LOAD(compiled, "standin_compiled");
    LOAD(counter, "standin_counter");
#undef LOAD
    return s->set && s->set_image_present && s->set_frame_script && s->run_frames && s->calls && s->method_text &&
           s->remove_class && s->remove_field && s->remove_method && s->compiled && s->counter;
}

// Takes the named classes, fields and methods out of the model.
bool RemoveFromModel(const Options& o, const Standin& s) {
    bool ok = true;
    for (const auto& c : o.remove_classes) ok &= s.remove_class(c[0].c_str(), c[1].c_str()) == 0;
    for (const auto& f : o.remove_fields) ok &= s.remove_field(f[0].c_str(), f[1].c_str(), f[2].c_str()) == 0;
    for (const auto& m : o.remove_methods)
        ok &= s.remove_method(m[0].c_str(), m[1].c_str(), m[2].c_str(), std::atoi(m[3].c_str())) == 0;
    return ok;
}

int MethodId(const Standin& s, const std::string& text) {
    for (int id = 0; id < SM_COUNT; ++id)
        if (text == s.method_text(id)) return id;
    return -1;
}

// --- another patcher ---

// Its detour for one method: count the call, go on through its own
// trampoline, registers and stack untouched.
//   lock inc qword [rip+56]   ; the counter at +64
//   jmp qword [rip+58]        ; the trampoline at +72
struct ForeignStub {
    uint8_t code[64];
    volatile int64_t calls;
    void* trampoline;
    uint8_t pad[48];
};
static_assert(sizeof(ForeignStub) == 128, "stub size");

struct ForeignHook {
    int id;
    ForeignStub* stub;
};
std::vector<ForeignHook> g_foreign;

bool InstallForeignHooks(const Options& o, const Standin& s) {
    if (o.foreign_hooks.empty()) return true;
    if (MH_Initialize() != MH_OK) return false;
    auto* stubs = static_cast<ForeignStub*>(VirtualAlloc(nullptr, sizeof(ForeignStub) * o.foreign_hooks.size(),
                                                         MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    if (!stubs) return false;
    for (size_t i = 0; i < o.foreign_hooks.size(); ++i) {
        const int id = MethodId(s, o.foreign_hooks[i]);
        if (id < 0) return false;
        ForeignStub* stub = &stubs[i];
        const uint8_t code[] = {0xF0, 0x48, 0xFF, 0x05, 56, 0, 0, 0, 0xFF, 0x25, 58, 0, 0, 0};
        std::memset(stub->code, 0xCC, sizeof stub->code);
        std::memcpy(stub->code, code, sizeof code);
        if (MH_CreateHook(s.compiled(id), stub, &stub->trampoline) != MH_OK) return false;
        g_foreign.push_back({id, stub});
    }
    FlushInstructionCache(GetCurrentProcess(), stubs, sizeof(ForeignStub) * o.foreign_hooks.size());
    return MH_EnableHook(MH_ALL_HOOKS) == MH_OK;
}

// --- the install mutex held by another patcher ---

struct MutexHolder {
    HANDLE held = nullptr;
    HANDLE release = nullptr;
    HANDLE thread = nullptr;
    bool Start() {
        held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread = CreateThread(nullptr, 0, &Run, this, 0, nullptr);
        return thread && WaitForSingleObject(held, 30000) == WAIT_OBJECT_0;
    }
    void Release() {
        if (!thread) return;
        SetEvent(release);
        WaitForSingleObject(thread, 30000);
        CloseHandle(thread);
        thread = nullptr;
    }
    static DWORD WINAPI Run(void* self) {
        auto* h = static_cast<MutexHolder*>(self);
        HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\QuenvarModHookInitMutex");
        SetEvent(h->held);
        WaitForSingleObject(h->release, 600000);
        if (mutex) {
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        }
        return 0;
    }
};

void PrintCalls(const Standin& s, const char* prefix) {
    for (int id = 0; id < SM_COUNT; ++id) {
        const StandinCallRecord* record = s.calls(id);
        if (record && record->count) std::printf("%sCALLS %s %u\n", prefix, s.method_text(id), record->count);
    }
    for (const ForeignHook& f : g_foreign)
        std::printf("%sFOREIGN %s %lld\n", prefix, s.method_text(f.id), static_cast<long long>(f.stub->calls));
}

// --- the game's crash handler ---

std::wstring g_crash_report;  // game_crash_handler.txt
std::wstring g_watched_log;

LONG WINAPI GameCrashHandler(EXCEPTION_POINTERS* info) {
    std::string log;
    HANDLE file = CreateFileW(g_watched_log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) log.append(buffer, read);
        CloseHandle(file);
    }
    char text[96];
    const int n = std::snprintf(text, sizeof text, "GAME-FILTER %08lX log-had-crash=%d\n",
                                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                                log.find("[CRASH]") != std::string::npos ? 1 : 0);
    HANDLE report = CreateFileW(g_crash_report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (report != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(report, text, static_cast<DWORD>(n), &written, nullptr);
        CloseHandle(report);
    }
    // As a game's crash reporter: the process ends here, no debugger.
    return EXCEPTION_EXECUTE_HANDLER;
}

void InstallGameCrashHandler(const Options& o) {
    g_crash_report = ExeDirectory() + L"game_crash_handler.txt";
    g_watched_log = o.log_file;
    DeleteFileW(g_crash_report.c_str());
    SetUnhandledExceptionFilter(&GameCrashHandler);
}

// --- waits ---

bool g_watch_callback = false;

bool OutputContains(const Options& o, const std::string& text) {
    if (g_watch_callback) {
        std::lock_guard<std::mutex> lock(g_output_mutex);
        return g_callback_output.find(text) != std::string::npos;
    }
    // The patch keeps its log open for writing; read it shared.
    HANDLE file = CreateFileW(o.log_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) content.append(buffer, read);
    CloseHandle(file);
    return content.find(text) != std::string::npos;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

bool CreateUnityWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"UnityWndClass";
    if (!RegisterClassW(&window_class)) return false;
    HWND window = CreateWindowExW(0, L"UnityWndClass", L"StandinGame", WS_OVERLAPPEDWINDOW, 0, 0, 640, 360, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
    return window != nullptr;
}

// Things that happen at a time after the stand-in module was loaded.
struct Timed {
    long at_ms;
    int kind;  // 0 release main thread, 1 show image, 2 window, 3 extra module
    std::string image;
    bool done = false;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, &o)) return 2;
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (o.version_check) PrintVersionCheck();

    Standin standin;
    bool standin_loaded = false;
    ULONGLONG loaded_at = 0;
    std::vector<Timed> timed;
    if (o.release_main_ms >= 0) timed.push_back({o.release_main_ms, 0, {}});
    for (const auto& [image, ms] : o.show_images) timed.push_back({ms, 1, image});
    if (o.window) timed.push_back({o.window_delay_ms, 2, {}});
    if (!o.extra_module.empty()) timed.push_back({o.extra_delay_ms, 3, {}});

    int status = 0;
    uint8_t update_bytes_at_load[16] = {};
    auto load_standin = [&] {
        if (!LoadStandin(o, &standin)) {
            std::printf("LOAD failed\n");
            return false;
        }
        standin_loaded = true;
        loaded_at = GetTickCount64();
        if (o.has_script && standin.set_frame_script(o.script.c_str()) != 0) {
            std::printf("SCRIPT bad\n");
            return false;
        }
        if (!RemoveFromModel(o, standin)) {
            std::printf("REMOVE failed\n");
            return false;
        }
        std::memcpy(update_bytes_at_load, standin.compiled(SM_InputManager_Update), sizeof update_bytes_at_load);
        return true;
    };
    auto run_due = [&] {
        if (!standin_loaded) return;
        const ULONGLONG elapsed = GetTickCount64() - loaded_at;
        for (Timed& t : timed) {
            if (t.done || static_cast<long long>(elapsed) < t.at_ms) continue;
            t.done = true;
            if (t.kind == 0) standin.set("hold_main_thread", 0);
            if (t.kind == 1) standin.set_image_present(t.image.c_str(), 1);
            if (t.kind == 2) std::printf("WINDOW %s\n", CreateUnityWindow() ? "ok" : "failed");
            if (t.kind == 3) std::printf("EXTRA %s\n", LoadLibraryW(o.extra_module.c_str()) ? "ok" : "failed");
        }
    };
    auto all_due_done = [&] {
        if (!standin_loaded) return o.load_delay_ms < 0;
        for (const Timed& t : timed) {
            if (!t.done) return false;
        }
        return true;
    };

    const ULONGLONG start = GetTickCount64();
    if (o.load_delay_ms == 0 && !load_standin()) return 3;

    if (standin_loaded && !InstallForeignHooks(o, standin)) {
        std::printf("FOREIGN-HOOK failed\n");
        return 3;
    }
    MutexHolder holder;
    if (!o.hold_mutex.empty() && !holder.Start()) {
        std::printf("MUTEX failed\n");
        return 3;
    }
    const int threads_before_start = ThreadCount();
    if (o.game_filter == "before") InstallGameCrashHandler(o);

    HMODULE patch = nullptr;
    HMODULE plugin = nullptr;
    if (o.start != "none" && !o.start_after.empty()) {
        bool seen = false;
        for (ULONGLONG begun = GetTickCount64(); GetTickCount64() - begun < static_cast<ULONGLONG>(o.wait_ms);) {
            if ((seen = OutputContains(o, o.start_after))) break;
            run_due();
            PumpMessages();
            Sleep(10);
        }
        std::printf("START-AFTER %s %s\n", seen ? "found" : "timeout", o.start_after.c_str());
        if (!seen) return 4;
    }
    if (o.start == "plugin") {
        if (o.start_after.empty()) DeleteFileW(o.log_file.c_str());
        plugin = LoadLibraryW(o.plugin.c_str());
        using PluginFn = int32_t (*)();
        auto load = plugin ? reinterpret_cast<PluginFn>(GetProcAddress(plugin, "plugin_load")) : nullptr;
        if (!load) {
            std::printf("PLUGIN load failed\n");
            return 3;
        }
        std::printf("START %d\n", load());
    } else if (o.start != "none") {
        // A file from an earlier run must not satisfy this run's waits.
        if (o.start_after.empty()) DeleteFileW(o.log_file.c_str());
        patch = LoadLibraryW(o.patch.c_str());
        if (!patch) {
            std::printf("PATCH load failed\n");
            return 3;
        }
        int32_t rc = 0;
        if (o.start == "standalone") {
            auto initialize = reinterpret_cast<Kinetra_Initialize_fn>(GetProcAddress(patch, "Kinetra_Initialize"));
            if (!initialize) return 3;
            rc = initialize();
        } else {
            auto initialize_ex =
                reinterpret_cast<Kinetra_InitializeEx_fn>(GetProcAddress(patch, "Kinetra_InitializeEx"));
            HostConfig config;
            if (!initialize_ex) return 3;
            if (!BuildHostConfig(o, &config)) return 2;
            g_watch_callback = config.log_callback != nullptr;
            if (!o.callback_update_on.empty()) {
                g_update_record = config;
                if (!ApplyConfigFields(o.update_config, &g_update_record)) return 2;
                g_update = reinterpret_cast<Kinetra_UpdateRuntimeConfig_fn>(
                    GetProcAddress(patch, "Kinetra_UpdateRuntimeConfig"));
                g_update_on = o.callback_update_on;
            }
            rc = initialize_ex(&config);
        }
        std::printf("START %d\n", rc);
    }

    // Until the wait text shows (bounded) or, without one, until every timed
    // step has happened. Polls every 10 ms; nothing here depends on speed.
    const long limit_ms = o.wait_text.empty() ? 600000 : o.wait_ms;
    bool found = o.wait_text.empty();
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (!standin_loaded && o.load_delay_ms > 0 && now - start >= static_cast<ULONGLONG>(o.load_delay_ms)) {
            if (!load_standin()) return 3;
        }
        run_due();
        PumpMessages();
        if (!o.wait_text.empty() && OutputContains(o, o.wait_text)) found = true;
        const bool timed_out = now - start >= static_cast<ULONGLONG>(limit_ms);
        if ((found && all_due_done()) || timed_out) break;
        Sleep(10);
    }
    if (!o.wait_text.empty()) {
        std::printf("WAIT %s %s\n", found ? "found" : "timeout", o.wait_text.c_str());
        if (!found) status = 4;
    }
    if (status == 0 && !o.wait_counter.empty()) {
        bool reached = false;
        for (ULONGLONG begun = GetTickCount64(); GetTickCount64() - begun < static_cast<ULONGLONG>(o.wait_ms);) {
            if ((reached = standin_loaded && standin.counter(o.wait_counter.c_str()) >= o.wait_counter_min)) break;
            PumpMessages();
            Sleep(10);
        }
        std::printf("WAIT-COUNTER %s %s\n", reached ? "found" : "timeout", o.wait_counter.c_str());
        if (!reached) status = 4;
    }
    if (o.game_filter == "after") InstallGameCrashHandler(o);
    if (o.hold_mutex == "wait") holder.Release();
    for (ULONGLONG begun = GetTickCount64(); GetTickCount64() - begun < static_cast<ULONGLONG>(o.run_ms);) {
        run_due();
        PumpMessages();
        Sleep(10);
    }

    if (status == 0 && o.frames > 0) {
        if (!standin_loaded) return 5;
        long ran = 0;
        for (; ran < o.frames; ++ran) {
            if (standin.run_frames(1) != 1) break;
            PumpMessages();
            if (o.frame_ms > 0) Sleep(static_cast<DWORD>(o.frame_ms));
        }
        std::printf("FRAMES %ld\n", ran);
        if (ran < o.frames) status = 5;
    }
    if (status == 0 && !o.frames_until.empty()) {
        if (!standin_loaded) return 5;
        bool seen = false;
        long ran = 0;
        ULONGLONG looked = 0;
        for (ULONGLONG begun = GetTickCount64(); GetTickCount64() - begun < static_cast<ULONGLONG>(o.wait_ms);) {
            // The output is a file: look at most every 100 ms.
            if (GetTickCount64() - looked >= 100) {
                looked = GetTickCount64();
                if ((seen = OutputContains(o, o.frames_until))) break;
            }
            if (standin.run_frames(1) != 1) break;
            ++ran;
            PumpMessages();
            if (o.frame_ms > 0) Sleep(static_cast<DWORD>(o.frame_ms));
        }
        std::printf("FRAMES %ld\nWAIT %s %s\n", ran, seen ? "found" : "timeout", o.frames_until.c_str());
        if (!seen) status = 4;
    }
    if (status == 0 && !o.wait_after_frames.empty()) {
        bool after = false;
        for (ULONGLONG begun = GetTickCount64(); GetTickCount64() - begun < static_cast<ULONGLONG>(o.wait_ms);) {
            if ((after = OutputContains(o, o.wait_after_frames))) break;
            PumpMessages();
            Sleep(10);
        }
        std::printf("WAIT %s %s\n", after ? "found" : "timeout", o.wait_after_frames.c_str());
        if (!after) status = 4;
    }
    if (!o.raise.empty() && standin_loaded) {
        std::fflush(stdout);
        auto raise = reinterpret_cast<void (*)(int64_t)>(GetProcAddress(standin.module, "standin_raise"));
        if (!raise) return 3;
        raise(o.raise == "av" ? 2 : 1);
    }
    if (!o.call_patch.empty() && patch) {
        std::fflush(stdout);
        auto call = reinterpret_cast<void (*)()>(GetProcAddress(patch, o.call_patch.c_str()));
        if (!call) return 3;
        call();
    }
    if (o.print_calls && standin_loaded) PrintCalls(standin, "");
    if (o.shutdown && patch) {
        auto shutdown = reinterpret_cast<Kinetra_Shutdown_fn>(GetProcAddress(patch, "Kinetra_Shutdown"));
        std::printf("SHUTDOWN %d\n", shutdown ? shutdown() : -99);
    }
    if (o.shutdown && plugin) {
        using PluginFn = int32_t (*)();
        auto unload = reinterpret_cast<PluginFn>(GetProcAddress(plugin, "plugin_unload"));
        std::printf("SHUTDOWN %d\n", unload ? unload() : -99);
    }
    holder.Release();
    if (o.await_start_thread) {
        bool settled = false;
        for (ULONGLONG begun = GetTickCount64(); GetTickCount64() - begun < 30000;) {
            if ((settled = ThreadCount() <= threads_before_start)) break;
            PumpMessages();
            Sleep(10);
        }
        std::printf("THREADS %s\n", settled ? "settled" : "busy");
    }
    if (o.frames_after_shutdown > 0 && standin_loaded) {
        long ran = 0;
        while (ran < o.frames_after_shutdown && standin.run_frames(1) == 1) ++ran;
        std::printf("FRAMES_AFTER %ld\n", ran);
        if (o.print_calls) PrintCalls(standin, "AFTER ");
    }
    for (const std::string& name : o.print_counters)
        if (standin_loaded) std::printf("COUNTER %s %lld\n", name.c_str(), static_cast<long long>(standin.counter(name.c_str())));
    if (o.print_prologue && standin_loaded)
        std::printf("PROLOGUE %s\n", std::memcmp(update_bytes_at_load, standin.compiled(SM_InputManager_Update),
                                                  sizeof update_bytes_at_load) == 0
                                          ? "original"
                                          : "changed");
    for (const std::wstring& name : o.print_modules)
        std::printf("MODULE %ls %s\n", name.c_str(), GetModuleHandleW(name.c_str()) ? "loaded" : "absent");
    std::fflush(stdout);
    if (o.terminate) TerminateProcess(GetCurrentProcess(), 9);
    return status;
}
