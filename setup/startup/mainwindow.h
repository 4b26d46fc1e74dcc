// Windows of the setup run, owned by start-up.
#pragma once

#include <windows.h>

struct SetupWindows {
    HINSTANCE instance;
    HWND mainWindow;    // null when there is none
    HWND wizardFrame;   // null when there is none
};
extern SetupWindows g_windows;

extern const char MAIN_WINDOW_CLASS[];  // "KestraClass"
constexpr UINT MSG_INSTANCE_QUERY = WM_APP + 1;  // 0x8001: wParam 1, lParam 2 -> path hash

bool RegisterMainWindowClass();
void Trace(const char* text);  // debug output for tools watching the run
