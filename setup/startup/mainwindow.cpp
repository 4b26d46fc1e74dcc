// The main window class. Its procedure answers the single-instance query
// with the hash of this executable's path, so a second start of the same
// file finds this one.
#include "mainwindow.h"

#include "state.h"

const char MAIN_WINDOW_CLASS[] = "KestraClass";

static LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case MSG_INSTANCE_QUERY:
        if (wParam == 1 && lParam == 2) return static_cast<LRESULT>(g_setup.pathHash);
        break;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterMainWindowClass() {
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = g_windows.instance;
    wc.hIcon = LoadIconA(g_windows.instance, MAKEINTRESOURCEA(800));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = MAIN_WINDOW_CLASS;
    return RegisterClassA(&wc) != 0;
}
