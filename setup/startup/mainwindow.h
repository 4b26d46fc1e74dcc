// Windows of the setup run, owned by start-up.
#pragma once

#include "base/windows_calls.h"

#include "base/windows_state.h"

extern const char MAIN_WINDOW_CLASS[];           // "KestraClass"
constexpr UINT MSG_INSTANCE_QUERY = WM_APP + 1;  // 0x8001: wParam 1, lParam 2 -> path hash

bool RegisterMainWindowClass();
// The main window (captioned, or the full-screen backdrop) and the wizard
// frame in it; false when they cannot be made.
bool CreateMainWindowAndWizard();
bool AskRestart();  // true when the user agreed
