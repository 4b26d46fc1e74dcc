// The setup-data subsystem's ways of reaching the user and the system.
#include "base/windows_calls.h"

#include "base/host.h"
#include "base/state.h"
#include "setupdata/language.h"
#include "wizard/wizard.h"
#include "startup/mainwindow.h"

void PumpMessages() {
    // A silent run has no window to keep responsive; each look at the queue
    // would still cost a round trip to the window system.
    if (!g_windows.mainWindow) return;
    // With the wizard up, its own pump: keys reach the dialog managers
    // (Escape, Enter, Tab) also while a large file is being unpacked.
    if (g_windows.wizardFrame) {
        WizardPump(false);
        return;
    }
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // leave it for the final loop
            return;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int ShowMessage(const char* text, uint32_t type) {
    HWND owner = g_windows.wizardFrame ? g_windows.wizardFrame : g_windows.mainWindow;
    if (!owner) type |= MB_SETFOREGROUND;
    return MessageBoxA(owner, text, LangText(kf::SECTION_MESSAGES, kf::MSG_TITLE), type);
}

void SetCancelRequest() {}
