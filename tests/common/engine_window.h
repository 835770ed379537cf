// The engine's main window ("UnityWndClass"), which a host start waits for
// before it installs its hooks: in-process test and benchmark programs open
// one the way the engine's player does.
#pragma once

#include <windows.h>

inline void CreateEngineWindow(const wchar_t* title = L"stand-in") {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"UnityWndClass";
    RegisterClassW(&wc);
    CreateWindowExW(0, L"UnityWndClass", title, WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr, wc.hInstance,
                    nullptr);
}
