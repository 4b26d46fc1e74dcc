// The visible run: the question, a progress window pumped between steps,
// the closing message. Nothing of it in a silent run.
#include "base/windows_calls.h"
#include <commctrl.h>

#include "uninstall.h"

namespace {

// Shows the question, the progress and the result of a run in windows, with texts from FormatText.
// Both handles stay null in a silent run, and StepProgress takes a null bar as the sign to count
// without drawing. ShowProgress creates the window, StepProgress moves the bar and handles waiting
// messages, and EndProgress destroys the window and clears the handles.
HWND g_window, g_bar;

// Empties the message queue without waiting for more. The removal runs on this same thread, so the
// window repaints and reacts only when this is called often enough.
void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // DefWindowProcA would destroy the window on this message. EndProgress is not held up by it,
    // as DestroyWindow does not send WM_CLOSE.
    if (message == WM_CLOSE) return 0;  // the removal cannot stop half-way
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool AskToRemove() {
    if (g_un.silent) return true;
    char caption[kf::PATH_SIZE], text[1024];
    FormatText(kf::UNTEXT_CAPTION, caption, sizeof caption);
    FormatText(kf::UNTEXT_CONFIRM, text, sizeof text);
    // No is the default button, so pressing Enter at once removes nothing; a box that fails to
    // open counts as No too.
    return MessageBoxA(nullptr, text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void ShowProgress() {
    if (g_un.silent) return;
    // Registers the progress bar's window class, which must exist before g_bar is created.
    InitCommonControls();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ProgressProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hIcon = LoadIconA(windowClass.hInstance, MAKEINTRESOURCEA(800));
    windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "KestraUninstall";
    RegisterClassA(&windowClass);
    char caption[kf::PATH_SIZE], text[1024];
    FormatText(kf::UNTEXT_CAPTION, caption, sizeof caption);
    FormatText(kf::UNTEXT_PROGRESS, text, sizeof text);
    const int width = 400, height = 130;
    g_window = CreateWindowExA(
        0, "KestraUninstall", caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
        (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, nullptr, nullptr, windowClass.hInstance, nullptr);
    // The removal goes on without a window: g_bar is still null, so later steps are only counted.
    if (g_window == nullptr) return;
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    HWND label = CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP, 16, 14, width - 40, 20,
                                 g_window, reinterpret_cast<HMENU>(100), nullptr, nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    g_bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, 16, 44, width - 40, 20, g_window,
                            reinterpret_cast<HMENU>(101), nullptr, nullptr);
    // stepsTotal must be set before this call. A total of 0 becomes 1, so that the range is not
    // empty.
    SendMessageA(g_bar, PBM_SETRANGE32, 0, g_un.stepsTotal ? g_un.stepsTotal : 1);
    ShowWindow(g_window, SW_SHOWNORMAL);
    UpdateWindow(g_window);
    Pump();
}

void StepProgress() {
    // Counted before the test, so stepsDone is right in a silent run as well.
    ++g_un.stepsDone;
    if (g_bar == nullptr) return;
    SendMessageA(g_bar, PBM_SETPOS, g_un.stepsDone, 0);
    Pump();
}

void EndProgress() {
    // This destroys the label and the bar too, being child windows; clearing g_bar then keeps a
    // later StepProgress from using a dead handle.
    if (g_window != nullptr) DestroyWindow(g_window);
    g_window = g_bar = nullptr;
}

void ShowResult(int id, bool error) {
    if (g_un.silent) return;
    char caption[kf::PATH_SIZE], text[1024];
    FormatText(kf::UNTEXT_CAPTION, caption, sizeof caption);
    FormatText(id, text, sizeof text);
    MessageBoxA(nullptr, text, caption, MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}
