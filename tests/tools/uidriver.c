/* Drives message boxes of other processes for the Wine tests.
     uidriver.exe wait-message TIMEOUT_MS
     uidriver.exe answer-message TIMEOUT_MS ok|cancel|yes|no|abort|retry|ignore
   Both wait up to TIMEOUT_MS for a visible message box of any process (a
   #32770 dialog with the message static, id 0xFFFF) and describe it on
   stdout, one field a line, in UTF-8 with backslash, CR and LF escaped:
     caption <title>
     text <message>
     icon information|warning|error|question|none|other
     buttons ok cancel ...
   answer-message then clicks the button and waits for the box to close:
     pressed <button>
   Exit code: 0 done, 1 no message box in time ("none"), 2 bad command line,
   3 the box lacks that button, 4 the box did not close in time.

   The wizard of a setup program (the dialogs under its KestraClass window):
     uidriver.exe wizard TIMEOUT_MS
       caption <main window caption>
       main <x> <y> <width> <height>                    (screen pixels, frame included)
       frame <x> <y> <width> <height> <frame caption>   (screen pixels)
       control <id> <class> <visible 0|1> <enabled 0|1> <checked 0|1> <x> <y> <width> <height> <text>
         one line per control, the frame's windows in creation order (screen pixels)
     uidriver.exe click TIMEOUT_MS ID      posts a click to control ID
     uidriver.exe type TIMEOUT_MS ID TEXT  sets control ID's text (an edit
                                           box then reports the change)
     uidriver.exe format TIMEOUT_MS ID POS the character format of rich text
       control ID at character POS:
       format <effects> <colour> <height>   (CHARFORMAT: effects and colour
                                            in hex, height in twips)
     uidriver.exe close TIMEOUT_MS main|frame   posts the system menu's Close
     uidriver.exe key TIMEOUT_MS ID VK     posts a key press (virtual key VK,
                                           decimal) to control ID
     uidriver.exe link TIMEOUT_MS ID POS   posts a left click on the character
                                           at POS of rich text control ID
   Exit code 1: no wizard (or no such control) in time.

   A dialog of the setup program that is neither the wizard nor a message
   box (the restart question: a top-level dialog with controls of its own):
     uidriver.exe dialog TIMEOUT_MS [ID]
       caption <caption>, then control lines as above; with ID, clicks
       button ID and waits for the dialog to close: pressed <ID>
   Exit code 1: no such dialog in time, 4 it did not close in time. */
#include <windows.h>
#include <richedit.h>
#include <stdio.h>
#include <string.h>

#define ID_MESSAGE_TEXT 0xFFFF
#define ID_MESSAGE_ICON 1088

static const struct {
    const char* name;
    int id;
} buttons[] = {{"ok", IDOK},         {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
               {"ignore", IDIGNORE}, {"yes", IDYES},       {"no", IDNO}};

static BOOL IsMessageBox(HWND window) {
    char cls[16];
    if (!IsWindowVisible(window) || !GetClassNameA(window, cls, sizeof cls) || strcmp(cls, "#32770") != 0) return FALSE;
    return GetDlgItem(window, ID_MESSAGE_TEXT) != NULL;
}

static BOOL CALLBACK FindMessageBox(HWND window, LPARAM found) {
    if (!IsMessageBox(window)) return TRUE;
    *(HWND*)found = window;
    return FALSE;
}

static void PutEscaped(const char* label, const WCHAR* text) {
    static char utf8[3 * 8192 + 1];
    static char line[2 * sizeof utf8];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0) utf8[0] = 0;
    char* out = line;
    for (const char* p = utf8; *p; ++p) {
        if (*p == '\\' || *p == '\r' || *p == '\n') {
            *out++ = '\\';
            *out++ = *p == '\r' ? 'r' : *p == '\n' ? 'n' : '\\';
        } else {
            *out++ = *p;
        }
    }
    *out = 0;
    printf("%s %s\n", label, line);
}

static void PutWindowText(const char* label, HWND window) {
    static WCHAR text[8192];
    text[0] = 0;
    /* GetWindowText of another process's window reads only the caption that
       the default window procedure keeps; rich text and edit controls keep
       their text themselves and answer WM_GETTEXT */
    DWORD_PTR length = 0;
    if (window && !SendMessageTimeoutW(window, WM_GETTEXT, sizeof text / sizeof text[0], (LPARAM)text, SMTO_ABORTIFHUNG,
                                       5000, &length))
        text[0] = 0;
    text[sizeof text / sizeof text[0] - 1] = 0;
    PutEscaped(label, text);
}

/* Renders ICON at size w x h over a solid background into pixels[]. */
static void RenderIcon(HDC dc, HICON icon, int w, int h, DWORD background, DWORD* pixels, HBITMAP dib) {
    HGDIOBJ old = SelectObject(dc, dib);
    for (int i = 0; i < w * h; ++i) pixels[i] = background;
    GdiFlush();
    DrawIconEx(dc, 0, 0, icon, w, h, 0, NULL, DI_NORMAL);
    GdiFlush();
    SelectObject(dc, old);
}

/* Icon handles do not cross processes, so the box's icon is told apart by
   its pixels on screen, against the system icons drawn here the same way. */
static const char* IconName(HWND box) {
    HWND control = GetDlgItem(box, ID_MESSAGE_ICON);
    if (!control || !IsWindowVisible(control) || !SendMessageW(control, STM_GETICON, 0, 0)) return "none";
    RECT r;
    GetClientRect(control, &r);
    int w = r.right, h = r.bottom;
    if (w <= 0 || h <= 0 || w > 256 || h > 256) return "other";
    POINT origin = {0, 0};
    ClientToScreen(control, &origin);
    BITMAPINFO bi;
    ZeroMemory(&bi, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    DWORD *shot, *onBlack, *onWhite;
    HBITMAP shotDib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&shot, NULL, 0);
    HBITMAP blackDib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&onBlack, NULL, 0);
    HBITMAP whiteDib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, (void**)&onWhite, NULL, 0);
    const char* name = "other";
    if (shotDib && blackDib && whiteDib) {
        HGDIOBJ old = SelectObject(dc, shotDib);
        BitBlt(dc, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        SelectObject(dc, old);
        static const struct {
            const char* name;
            LPCWSTR id;
        } icons[] = {{"information", (LPCWSTR)IDI_ASTERISK},
                     {"warning", (LPCWSTR)IDI_EXCLAMATION},
                     {"error", (LPCWSTR)IDI_HAND},
                     {"question", (LPCWSTR)IDI_QUESTION}};
        for (size_t k = 0; k < sizeof icons / sizeof icons[0]; ++k) {
            HICON icon = LoadIconW(NULL, icons[k].id);
            RenderIcon(dc, icon, w, h, 0x000000, onBlack, blackDib);
            RenderIcon(dc, icon, w, h, 0xFFFFFF, onWhite, whiteDib);
            int opaque = 0, same = 0;
            for (int i = 0; i < w * h; ++i) {
                if ((onBlack[i] & 0xFFFFFF) != (onWhite[i] & 0xFFFFFF)) continue; /* see-through */
                ++opaque;
                same += (shot[i] & 0xFFFFFF) == (onBlack[i] & 0xFFFFFF);
            }
            if (opaque > 0 && same * 100 >= opaque * 98) {
                name = icons[k].name;
                break;
            }
        }
    }
    if (shotDib) DeleteObject(shotDib);
    if (blackDib) DeleteObject(blackDib);
    if (whiteDib) DeleteObject(whiteDib);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
    return name;
}

static void Describe(HWND box) {
    PutWindowText("caption", box);
    PutWindowText("text", GetDlgItem(box, ID_MESSAGE_TEXT));
    printf("icon %s\n", IconName(box));
    printf("buttons");
    for (size_t i = 0; i < sizeof buttons / sizeof buttons[0]; ++i) {
        HWND b = GetDlgItem(box, buttons[i].id);
        if (b && IsWindowVisible(b)) printf(" %s", buttons[i].name);
    }
    printf("\n");
}

/* ---- the wizard ---------------------------------------------------------- */

static HWND g_main;

static BOOL CALLBACK FindMainWindow(HWND window, LPARAM found) {
    char cls[32];
    if (!IsWindowVisible(window) || !GetClassNameA(window, cls, sizeof cls) || strcmp(cls, "KestraClass") != 0)
        return TRUE;
    *(HWND*)found = window;
    return FALSE;
}

static BOOL IsDialog(HWND window) {
    char cls[16];
    return GetClassNameA(window, cls, sizeof cls) && strcmp(cls, "#32770") == 0;
}

/* The frame: a dialog inside the main window, or one it owns (backdrop). */
static BOOL CALLBACK FindOwnedFrame(HWND window, LPARAM found) {
    if (!IsDialog(window) || GetWindow(window, GW_OWNER) != g_main || !IsWindowVisible(window)) return TRUE;
    if (GetDlgItem(window, 0xFFFF)) return TRUE; /* a message box */
    *(HWND*)found = window;
    return FALSE;
}

static HWND FindFrame(void) {
    HWND main = NULL;
    EnumWindows(FindMainWindow, (LPARAM)&main);
    if (!main) return NULL;
    g_main = main;
    for (HWND child = GetWindow(main, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsDialog(child)) return child;
    HWND frame = NULL;
    EnumWindows(FindOwnedFrame, (LPARAM)&frame);
    return frame;
}

static HWND WaitForFrame(DWORD timeout) {
    DWORD start = GetTickCount();
    for (;;) {
        HWND frame = FindFrame();
        if (frame || GetTickCount() - start >= timeout) return frame;
        Sleep(50);
    }
}

struct Search {
    int id;
    HWND found;
};

static BOOL CALLBACK PutControl(HWND window, LPARAM unused) {
    (void)unused;
    if (IsDialog(window)) return TRUE;
    char cls[64];
    GetClassNameA(window, cls, sizeof cls);
    char label[200];
    BOOL checked = lstrcmpiA(cls, "Button") == 0 && SendMessageW(window, BM_GETCHECK, 0, 0) == BST_CHECKED;
    RECT r;
    GetWindowRect(window, &r);
    snprintf(label, sizeof label, "control %d %s %d %d %d %ld %ld %ld %ld", GetDlgCtrlID(window), cls,
             IsWindowVisible(window) ? 1 : 0, IsWindowEnabled(window) ? 1 : 0, checked ? 1 : 0, r.left, r.top,
             r.right - r.left, r.bottom - r.top);
    PutWindowText(label, window);
    return TRUE;
}

static BOOL CALLBACK FindControl(HWND window, LPARAM search) {
    struct Search* s = (struct Search*)search;
    if (IsDialog(window) || GetDlgCtrlID(window) != s->id) return TRUE;
    s->found = window;
    return FALSE;
}

/* The character format of one position of a rich text control in another
   process: the CHARFORMAT travels through memory of that process. The
   selection notifications are off meanwhile, so the wizard does not move
   the selection back. */
static int PutFormat(HWND control, int position) {
    DWORD pid = 0;
    GetWindowThreadProcessId(control, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return 5;
    CHARFORMATA format;
    ZeroMemory(&format, sizeof format);
    format.cbSize = sizeof format;
    void* remote = VirtualAllocEx(process, NULL, sizeof format, MEM_COMMIT, PAGE_READWRITE);
    int rc = 5;
    if (remote && WriteProcessMemory(process, remote, &format, sizeof format, NULL)) {
        LRESULT mask = SendMessageA(control, EM_GETEVENTMASK, 0, 0);
        SendMessageA(control, EM_SETEVENTMASK, 0, 0);
        SendMessageA(control, EM_SETSEL, position, position + 1);
        SendMessageA(control, EM_GETCHARFORMAT, SCF_SELECTION, (LPARAM)remote);
        SendMessageA(control, EM_SETSEL, (WPARAM)-1, 0);
        SendMessageA(control, EM_SETEVENTMASK, 0, mask);
        if (ReadProcessMemory(process, remote, &format, sizeof format, NULL)) {
            printf("format %lx %lx %ld\n", format.dwEffects, format.crTextColor, format.yHeight);
            rc = 0;
        }
    }
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return rc;
}

static int Wizard(char** argv) {
    DWORD timeout = strtoul(argv[2], NULL, 10);
    HWND frame = WaitForFrame(timeout);
    if (!frame) {
        printf("none\n");
        return 1;
    }
    if (strcmp(argv[1], "wizard") == 0) {
        Sleep(100); /* let the page finish opening */
        PutWindowText("caption", g_main);
        RECT r;
        GetWindowRect(g_main, &r);
        printf("main %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
        GetWindowRect(frame, &r);
        char label[96];
        snprintf(label, sizeof label, "frame %ld %ld %ld %ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
        PutWindowText(label, frame);
        EnumChildWindows(frame, PutControl, 0);
        return 0;
    }
    if (strcmp(argv[1], "close") == 0) {
        HWND target = strcmp(argv[3], "main") == 0 ? g_main : frame;
        PostMessageW(target, WM_SYSCOMMAND, SC_CLOSE, 0);
        printf("done\n");
        return 0;
    }
    struct Search s = {atoi(argv[3]), NULL};
    DWORD start = GetTickCount();
    for (;;) {
        EnumChildWindows(frame, FindControl, (LPARAM)&s);
        if (s.found || GetTickCount() - start >= timeout) break;
        Sleep(50);
    }
    if (!s.found) {
        printf("none\n");
        return 1;
    }
    if (strcmp(argv[1], "click") == 0) {
        PostMessageW(s.found, BM_CLICK, 0, 0);
    } else if (strcmp(argv[1], "format") == 0) {
        return PutFormat(s.found, atoi(argv[4]));
    } else if (strcmp(argv[1], "link") == 0) {
        /* the edit control's form: a character index in, packed client coordinates out */
        LRESULT at = SendMessageW(s.found, EM_POSFROMCHAR, (WPARAM)atoi(argv[4]), 0);
        LPARAM point = MAKELPARAM(LOWORD(at) + 2, HIWORD(at) + 2);
        PostMessageW(s.found, WM_LBUTTONDOWN, MK_LBUTTON, point);
        PostMessageW(s.found, WM_LBUTTONUP, 0, point);
    } else if (strcmp(argv[1], "key") == 0) {
        WPARAM vk = (WPARAM)atoi(argv[4]);
        LPARAM scan = (LPARAM)MapVirtualKeyW((UINT)vk, 0) << 16;
        PostMessageW(s.found, WM_KEYDOWN, vk, scan | 1);
        PostMessageW(s.found, WM_KEYUP, vk, scan | 1 | 0xC0000000);
    } else {
        WCHAR text[1024];
        MultiByteToWideChar(CP_UTF8, 0, argv[4], -1, text, sizeof text / sizeof text[0]);
        DWORD_PTR ignored;
        SendMessageTimeoutW(s.found, WM_SETTEXT, 0, (LPARAM)text, SMTO_ABORTIFHUNG, 5000, &ignored);
        HWND parent = GetParent(s.found);
        PostMessageW(parent, WM_COMMAND, MAKEWPARAM(s.id, EN_CHANGE), (LPARAM)s.found);
    }
    printf("done\n");
    return 0;
}

/* ---- other dialogs ---------------------------------------------------- */

static BOOL CALLBACK FindOtherDialog(HWND window, LPARAM found) {
    if (!IsDialog(window) || !IsWindowVisible(window) || IsMessageBox(window)) return TRUE;
    HWND child = GetWindow(window, GW_CHILD);
    if (!child || IsDialog(child)) return TRUE; /* the wizard frame holds dialogs only */
    *(HWND*)found = window;
    return FALSE;
}

static int OtherDialog(int argc, char** argv) {
    DWORD timeout = strtoul(argv[2], NULL, 10);
    DWORD start = GetTickCount();
    HWND dialog = NULL;
    for (;;) {
        EnumWindows(FindOtherDialog, (LPARAM)&dialog);
        if (dialog || GetTickCount() - start >= timeout) break;
        Sleep(50);
    }
    if (!dialog) {
        printf("none\n");
        return 1;
    }
    Sleep(50); /* let it finish its initialisation */
    PutWindowText("caption", dialog);
    EnumChildWindows(dialog, PutControl, 0);
    fflush(stdout);
    if (argc < 4) return 0;
    int id = atoi(argv[3]);
    HWND button = GetDlgItem(dialog, id);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
    while (IsWindow(dialog) && IsWindowVisible(dialog)) {
        if (GetTickCount() - start >= timeout + 5000) {
            printf("still open\n");
            return 4;
        }
        Sleep(20);
    }
    printf("pressed %d\n", id);
    return 0;
}

int main(int argc, char** argv) {
    int answer = 0;
    const char* answerName = NULL;
    /* every line goes out at once: a run that ends without a line of its
       own did not get to a window */
    setvbuf(stdout, NULL, _IONBF, 0);
    if ((argc == 3 && strcmp(argv[1], "wizard") == 0) || (argc == 4 && strcmp(argv[1], "click") == 0) ||
        (argc == 5 && strcmp(argv[1], "type") == 0) || (argc == 5 && strcmp(argv[1], "format") == 0) ||
        (argc == 5 && strcmp(argv[1], "key") == 0) || (argc == 5 && strcmp(argv[1], "link") == 0) ||
        (argc == 4 && strcmp(argv[1], "close") == 0))
        return Wizard(argv);
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "dialog") == 0) return OtherDialog(argc, argv);
    if (argc == 3 && strcmp(argv[1], "wait-message") == 0) {
    } else if (argc == 4 && strcmp(argv[1], "answer-message") == 0) {
        for (size_t i = 0; i < sizeof buttons / sizeof buttons[0]; ++i)
            if (lstrcmpiA(argv[3], buttons[i].name) == 0) answer = buttons[i].id, answerName = buttons[i].name;
        if (!answer) {
            fprintf(stderr, "uidriver: unknown button %s\n", argv[3]);
            return 2;
        }
    } else {
        fprintf(stderr,
                "usage: uidriver.exe wait-message TIMEOUT_MS\n"
                "       uidriver.exe answer-message TIMEOUT_MS ok|cancel|yes|no|abort|retry|ignore\n"
                "       uidriver.exe wizard TIMEOUT_MS\n"
                "       uidriver.exe click TIMEOUT_MS ID\n"
                "       uidriver.exe type TIMEOUT_MS ID TEXT\n"
                "       uidriver.exe format TIMEOUT_MS ID POS\n"
                "       uidriver.exe close TIMEOUT_MS main|frame\n"
                "       uidriver.exe key TIMEOUT_MS ID VK\n"
                "       uidriver.exe dialog TIMEOUT_MS [ID]\n");
        return 2;
    }
    DWORD timeout = strtoul(argv[2], NULL, 10);
    DWORD start = GetTickCount();
    HWND box = NULL;
    for (;;) {
        EnumWindows(FindMessageBox, (LPARAM)&box);
        if (box || GetTickCount() - start >= timeout) break;
        Sleep(50);
    }
    if (!box) {
        printf("none\n");
        return 1;
    }
    Sleep(50); /* let the box finish its own initialisation */
    Describe(box);
    fflush(stdout);
    if (!answer) return 0;
    HWND button = GetDlgItem(box, answer);
    if (!button || !IsWindowVisible(button)) {
        printf("missing %s\n", answerName);
        return 3;
    }
    /* posted: the box runs a modal loop in its own process */
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), (LPARAM)button);
    while (IsWindow(box)) {
        if (GetTickCount() - start >= timeout + 5000) {
            printf("still open\n");
            return 4;
        }
        Sleep(20);
    }
    printf("pressed %s\n", answerName);
    return 0;
}
