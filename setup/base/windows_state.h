// The windows of the setup run. Start-up creates them; every layer may
// own a message box or a page by them, and tools watching the run read
// the trace.
#pragma once

#include "base/windows_calls.h"

struct SetupWindows {
    HINSTANCE instance;
    HWND mainWindow;   // null when there is none
    HWND wizardFrame;  // null when there is none
};
extern SetupWindows g_windows;

void Trace(const char* text);  // debug output for tools watching the run
