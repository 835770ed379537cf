// Native builds (unit tests under the sanitizers) only.
#include <sys/time.h>

#include <ctime>
#include <sched.h>

#include "log/log_platform.h"

FILE* OpenLogStream(const std::u16string& path) {
    std::string narrow;
    for (char16_t c : path) narrow.push_back(c == u'\\' ? '/' : static_cast<char>(c));
    return std::fopen(narrow.c_str(), "w");
}

// The descriptor plus one, so that descriptor 0 is not taken for "none".
void* SystemHandleOf(FILE* stream) { return reinterpret_cast<void*>(static_cast<intptr_t>(fileno(stream)) + 1); }

void LocalClock(unsigned& hour, unsigned& minute, unsigned& second, unsigned& millisecond) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec;
    millisecond = static_cast<unsigned>(tv.tv_usec / 1000);
}

void PauseBriefly() { sched_yield(); }
