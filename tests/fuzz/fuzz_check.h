// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input as a crash artifact) even in builds where
// assert() is compiled out.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "\n*** fuzz check failed at %s:%d: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(cond)                                     \
    do {                                                     \
        if (!(cond)) FuzzFail(__FILE__, __LINE__, #cond);    \
    } while (0)
