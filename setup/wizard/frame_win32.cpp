// The wizard frame, its header and side bands, the button bar, the page
// bodies and the walk through the page sequence. The installation runs one
// step per pass of the page loop while the progress page is open.
#include "base/windows_calls.h"

#include "base/bounded_format.h"
#include "base/state.h"
#include "base/windows_state.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "engine/engine.h"
#include "engine/progress.h"
#include "wizard/wizard.h"

// Walks the user through the language's page sequence with one set of windows: a frame holding
// header, side band, button bar and the current page. RunWizard chooses a page type, ShowPage
// dresses the bands, creates the page and pumps messages until g_wizard.pageResult is no longer
// PAGE_OPEN, and that value decides the next step. Buttons, the close command and GoToPageType
// steer by writing pageResult rather than by switching pages themselves. Layout, colours and texts
// are looked up by currentPageType, so it must be set before a page is built. The frame must exist
// before RunWizard, since pages are created as its children.
WizardState g_wizard = {0,       0,       0,       NO_FORCED_PAGE, 0,       nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr,        nullptr, nullptr, nullptr, 0,       0};

namespace {

// Size in bytes of the buffer in which SetCaptions joins caption and page title; it is passed to
// both text helpers as the limit.
constexpr uint32_t CAPTION_SIZE = 1024;
constexpr uint32_t LANG_TITLE_IN_CAPTION = 0x20000000;  // second flag word of the language
// Makes RunWizard install on reaching the finish page when the page just left was not the progress
// page.
constexpr uint32_t LANG_INSTALL_WITHOUT_PROGRESS = 0x20;
// Ends the wizard in place of the finish page, provided errorCode is zero.
constexpr uint32_t LANG_NO_FINISH = 0x40;

// Reads a signed value at a byte offset of the raw settings; signed because colours use -1 for the
// system colour.
int32_t SettingI32(uint32_t offset) { return static_cast<int32_t>(kf::LoadU32(g_data.settings.raw + offset)); }
int32_t LayoutI32(const uint8_t* layout, uint32_t offset) { return static_cast<int32_t>(kf::LoadU32(layout + offset)); }

// Creates a new brush even for the system colour, so the caller can delete the result in both
// cases.
HBRUSH SolidOrFace(int32_t colour) {
    return colour == -1 ? CreateSolidBrush(GetSysColor(COLOR_BTNFACE))
                        : CreateSolidBrush(static_cast<COLORREF>(colour));
}

// Clearing the slot makes a second call harmless, which matters because both ShowPage and
// WM_DESTROY delete the band brushes.
void DeleteBrush(HBRUSH* brush) {
    if (*brush) DeleteObject(*brush);
    *brush = nullptr;
}

int WizardWidth() { return SettingI32(kf::SET_WIZARD_WIDTH); }
int WizardHeight() { return SettingI32(kf::SET_WIZARD_HEIGHT); }
int BarHeight() { return SettingI32(kf::SET_BAR_HEIGHT); }

// WM_CTLCOLOREDIT is left out on purpose: BasePageProc answers it with a colour and brush of its
// own.
bool IsColourRequest(UINT message) {
    return message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN || message == WM_CTLCOLORDLG ||
           message == WM_CTLCOLORMSGBOX;
}

void PlaceFrame(HWND frame) {
    int w = WizardWidth(), h = WizardHeight();
    if (kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS) & kf::SETTINGS_BACKDROP) {
        RECT outer = {0, 0, w, h};
        AdjustWindowRectEx(&outer, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, FALSE, 0);
        int ow = outer.right - outer.left, oh = outer.bottom - outer.top;
        RECT main;
        GetWindowRect(g_windows.mainWindow, &main);
        int maxX = (main.right - main.left) - ow, maxY = (main.bottom - main.top) - oh;
        int x = g_setup.screenWidth / 2 - ow / 2, y = g_setup.screenHeight / 2 - oh / 2;
        x = maxX < 0 ? 0 : (x < 0 ? 0 : (x > maxX ? maxX : x));
        y = maxY < 0 ? 0 : (y < 0 ? 0 : (y > maxY ? maxY : y));
        SetWindowPos(frame, nullptr, x, y, ow, oh, SWP_NOZORDER);
    } else {
        SetWindowPos(frame, nullptr, 0, 0, w, h, SWP_NOZORDER);
    }
}

// ---- header and side bands --------------------------------------------------------

// The answer to a control's colour request: the text colour and background
// where they are not the system's, and the brush of that background.
INT_PTR ColourReply(WPARAM dc, int32_t background, int32_t text, HBRUSH brush) {
    // FALSE leaves the colours to the default dialog handling.
    if (background == -1 && text == -1) return FALSE;
    if (text != -1) SetTextColor(reinterpret_cast<HDC>(dc), static_cast<COLORREF>(text));
    if (background != -1) SetBkColor(reinterpret_cast<HDC>(dc), static_cast<COLORREF>(background));
    // For colour requests a dialog procedure returns the brush directly, not through
    // DWLP_MSGRESULT. The brush stays owned by the panel and must live while its controls can ask
    // for it.
    return reinterpret_cast<INT_PTR>(brush);
}

// What tells the two bands apart.
struct Band {
    // Window and brush are pointers into g_wizard because ShowPage replaces the brush from page to
    // page while these tables stay constant.
    HWND* window;
    HBRUSH* brush;
    void (*paint)(HWND);
    uint32_t colourField;
    uint32_t textField;  // 0: the band's texts keep the system colour
};
const Band kHeader = {&g_wizard.header, &g_wizard.headerBrush, PaintHeader, kf::LAYOUT_HEADER_COLOUR,
                      kf::LAYOUT_HEADER_TEXT_COLOUR};
const Band kSide = {&g_wizard.side, &g_wizard.sideBrush, PaintSide, kf::LAYOUT_SIDE_COLOUR, 0};

INT_PTR BandMessage(const Band& band, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const uint8_t* layout = LayoutOf(g_wizard.currentPageType);
    switch (message) {
    case WM_INITDIALOG: return TRUE;
    case WM_PAINT: band.paint(window); return TRUE;
    case WM_ERASEBKGND: {
        RECT r;
        GetClientRect(window, &r);
        // ShowPage deletes the brush before it builds the next one, so there may be none at this
        // moment.
        if (*band.brush) FillRect(reinterpret_cast<HDC>(wParam), &r, *band.brush);
        // A dialog procedure's return value just says that the message was dealt with; the actual
        // answer, here "erased", goes through DWLP_MSGRESULT.
        SetWindowLongPtrA(window, DWLP_MSGRESULT, 1);
        return TRUE;
    }
    case WM_NOTIFY: HandleTextNotify(lParam); return FALSE;
    case WM_DESTROY:
        // Emptying both slots lets later code that tests the window handle pass over the band.
        DeleteBrush(band.brush);
        *band.window = nullptr;
        return FALSE;
    }
    // Without a layout there are no colours to look up, and the request falls through to the
    // default.
    if (IsColourRequest(message) && layout)
        return ColourReply(wParam, LayoutI32(layout, band.colourField),
                           band.textField ? LayoutI32(layout, band.textField) : -1, *band.brush);
    return FALSE;
}

INT_PTR CALLBACK HeaderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return BandMessage(kHeader, window, message, wParam, lParam);
}

INT_PTR CALLBACK SideProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return BandMessage(kSide, window, message, wParam, lParam);
}

// ---- button bar -------------------------------------------------------------------

void CancelPressed() {
    // SetupPage sets this bit for a forced page. Leaving that way ends the wizard without setting
    // userStopped, unlike a confirmed cancel.
    if (g_wizard.buttonMask & CANCEL_WITHOUT_QUESTION) {
        g_wizard.pageResult = PAGE_END;
        return;
    }
    if (Confirm(kf::MSG_LEAVE_QUESTION, kf::MSG_CANCELLED)) {
        g_wizard.pageResult = PAGE_END;
        g_setup.userStopped = true;
    }
}

INT_PTR CALLBACK BarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    int32_t barColour = SettingI32(kf::SET_BAR_COLOUR);
    switch (message) {
    case WM_INITDIALOG: {
        // The handle is stored here because WizardFrameProc does not keep the result of creating
        // the bar.
        g_wizard.bar = window;
        g_wizard.barBrush = SolidOrFace(barColour);
        const SetupSettings& s = g_data.settings;
        // The controls must exist before the lookups and texts below, which find them by id.
        CreateControls(window, s.barControlCount, s.barControls, static_cast<COLORREF>(barColour),
                       static_cast<COLORREF>(-1));
        // The ids of the bar's buttons are the same constants as the page results, so WM_COMMAND
        // can store an id as the result directly.
        g_wizard.nextButton = GetDlgItem(window, PAGE_NEXT);
        g_wizard.cancelButton = GetDlgItem(window, PAGE_END);
        SetDlgItemTextA(window, PAGE_BACK, LangText(kf::SECTION_BUTTONS, kf::BUTTON_TEXT_BACK));
        SetDlgItemTextA(window, PAGE_NEXT, LangText(kf::SECTION_BUTTONS, kf::BUTTON_TEXT_NEXT));
        SetDlgItemTextA(window, PAGE_END, LangText(kf::SECTION_BUTTONS, kf::BUTTON_TEXT_CANCEL));
        // The bar fills the bottom of the frame: a height of 360 and a bar of 40 put its top at
        // 320.
        SetWindowPos(window, nullptr, 0, WizardHeight() - BarHeight(), WizardWidth(), BarHeight(), SWP_NOZORDER);
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wParam);
        if (g_wizard.page) {
            // The page gets each command before the bar acts on it. Its result is cleared first,
            // or the 1 left by an earlier VetoCommand could block this command too.
            SetWindowLongPtrA(g_wizard.page, DWLP_MSGRESULT, 0);
            if (SendMessageA(g_wizard.page, WM_COMMAND, wParam, lParam) != 0) return TRUE;  // the page vetoed it
        }
        // Enter and Escape reach the bar through the frame: a disabled
        // button does not act for them either.
        if (id == PAGE_NEXT || id == PAGE_BACK) {
            HWND button = GetDlgItem(window, id);
            if (button && IsWindowEnabled(button)) g_wizard.pageResult = id;
        } else if (id == PAGE_END) {
            // A bar without a cancel button still accepts the command, so Escape and the close
            // command keep working.
            if (g_wizard.cancelButton == nullptr || IsWindowEnabled(g_wizard.cancelButton)) CancelPressed();
        }
        return TRUE;
    }
    case WM_PAINT: {
        // Without a separator, FALSE passes the painting to the default handling; BeginPaint must
        // not have run by then.
        if (!(kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS2) & kf::SETTINGS2_SEPARATOR)) return FALSE;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        RECT client;
        GetClientRect(window, &client);
        RECT line = {client.left, client.top, client.right, client.top + 2};
        DrawPicture(dc, 0, nullptr, &line, static_cast<COLORREF>(barColour), false);
        EndPaint(window, &ps);
        return TRUE;
    }
    case WM_NOTIFY: HandleTextNotify(lParam); return FALSE;
    case WM_DESTROY:
        DeleteBrush(&g_wizard.barBrush);
        g_wizard.bar = nullptr;
        // These handles die with the bar; a stale one would be taken for an existing button by the
        // cancel test above.
        g_wizard.nextButton = g_wizard.cancelButton = nullptr;
        return FALSE;
    }
    if (IsColourRequest(message)) return ColourReply(wParam, barColour, -1, g_wizard.barBrush);
    return FALSE;
}

// The side band takes the full height above the bar, the header sits to its right, and the page
// gets the rest. With a 500 by 360 wizard, bar 45, side 160 and header 60, the page stands at
// (160, 60) and measures 340 by 255. Without a layout both bands have size 0.
void PlacePanels() {
    const uint8_t* layout = LayoutOf(g_wizard.currentPageType);
    int w = WizardWidth(), h = WizardHeight(), b = BarHeight();
    int s = layout ? LayoutI32(layout, kf::LAYOUT_SIDE_WIDTH) : 0;
    int t = layout ? LayoutI32(layout, kf::LAYOUT_HEADER_HEIGHT) : 0;
    if (g_wizard.side) SetWindowPos(g_wizard.side, nullptr, 0, 0, s, h - b, SWP_NOZORDER);
    if (g_wizard.header) SetWindowPos(g_wizard.header, nullptr, s, 0, w - s, t, SWP_NOZORDER);
    if (g_wizard.page) SetWindowPos(g_wizard.page, nullptr, s, t, w - s, h - b - t, SWP_NOZORDER);
}

void SetCaptions() {
    const char* title = LangText(g_wizard.currentPageType, kf::PAGE_TEXT_TITLE);
    const char* caption = LangText(kf::SECTION_MESSAGES, kf::MSG_TITLE);
    // The plain caption is set first, which also removes the title of the previous page from the
    // main window.
    if (g_windows.mainWindow) SetWindowTextA(g_windows.mainWindow, caption);
    if (title[0] == 0) return;
    bool titleInCaption = (g_lang.record->pageFlags & LANG_TITLE_IN_CAPTION) != 0;
    if (kf::LoadU32(g_data.settings.raw + kf::SET_FLAGS) & kf::SETTINGS_BACKDROP) {
        // With a backdrop the frame has a title bar of its own, so the page title goes there and
        // the main window keeps the plain caption.
        SetWindowTextA(g_wizard.frame, titleInCaption ? title : caption);
    } else if (titleInCaption && g_windows.mainWindow) {
        char* text = static_cast<char*>(MemAllocZero(CAPTION_SIZE));
        if (!text) return;
        // Without a backdrop the main window's bar shows both, in the form "caption - title".
        CopyText(text, caption, CAPTION_SIZE);
        AppendText(text, " - ", CAPTION_SIZE);
        AppendText(text, title, CAPTION_SIZE);
        SetWindowTextA(g_windows.mainWindow, text);
        MemFree(&text);
    }
}

// A page type with a page, or the next one in the direction of travel.
bool HasPage(int type) { return PageProcOf(type) != nullptr && LayoutOf(type) != nullptr; }

}  // namespace

// Gives null before the settings are loaded and for types out of range, including the -1 that
// RunWizard leaves behind. The result points into g_data and is not the caller's to free.
const uint8_t* LayoutOf(int pageType) {
    if (pageType < 0 || pageType >= kf::PAGE_TYPES || !g_data.haveSettings) return nullptr;
    return g_data.settings.pageLayout[pageType];
}

void SetButtonStates(int mask) {
    // The mask is kept even without a bar, because CancelPressed later reads
    // CANCEL_WITHOUT_QUESTION from it.
    g_wizard.buttonMask = mask;
    if (!g_wizard.bar) return;
    EnableWindow(GetDlgItem(g_wizard.bar, PAGE_BACK), (mask & BUTTON_BACK) != 0);
    EnableWindow(GetDlgItem(g_wizard.bar, PAGE_NEXT), (mask & BUTTON_NEXT) != 0);
    EnableWindow(GetDlgItem(g_wizard.bar, PAGE_END), (mask & BUTTON_CANCEL) != 0);
}

// Button 1 is Back and 2 is Next; other values, such as the 4 that SetupPage passes, mean the
// cancel button. The index selects a text of the language's button section.
void SetButtonText(int button, int index) {
    if (!g_wizard.bar) return;
    int id = button == 1 ? PAGE_BACK : button == 2 ? PAGE_NEXT : PAGE_END;
    SetDlgItemTextA(g_wizard.bar, id, LangText(kf::SECTION_BUTTONS, index));
}

// A page procedure returns this value from WM_COMMAND to stop the bar from acting. The 1 stored
// here is what BarProc receives from its SendMessageA call.
BOOL VetoCommand(HWND page) {
    SetWindowLongPtrA(page, DWLP_MSGRESULT, 1);
    return TRUE;
}

// Fills the open page with its texts and resets the bar. It finds the controls by id, so
// BasePageProc must have created them already.
void SetupPage(HWND page, int mask) {
    g_wizard.page = page;
    ClearLinkTable();
    SetCaptions();
    for (int i = 0; i < 4; ++i) {
        // A page may have fewer than four of these texts; missing ids are passed over.
        HWND control = GetDlgItem(page, kf::CID_TEXT + i);
        if (control) SetFormattedText(control, LangText(g_wizard.currentPageType, kf::PAGE_TEXT_FIRST_CONTROL + i));
    }
    // The bar outlives the pages, so texts changed for an earlier page are put back here.
    SetButtonText(1, kf::BUTTON_TEXT_BACK);
    SetButtonText(2, kf::BUTTON_TEXT_NEXT);
    SetButtonText(4, kf::BUTTON_TEXT_CANCEL);
    // A forced page stands outside the sequence, and leaving it needs no confirmation.
    if (g_wizard.forcedPage != NO_FORCED_PAGE) mask |= CANCEL_WITHOUT_QUESTION;
    // At the first position there is no page to go back to.
    if (g_wizard.sequenceIndex == 0) mask &= ~BUTTON_BACK;
    SetButtonStates(mask);
}

// Common behaviour for the page bodies: controls, colours, links and clean-up.
INT_PTR BasePageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const uint8_t* layout = LayoutOf(g_wizard.currentPageType);
    // One pair of brushes serves the pages in turn, which works because ShowPage destroys a page
    // before the next one is created.
    static HBRUSH pageBrush, editBrush;
    int32_t pageColour = layout ? LayoutI32(layout, kf::LAYOUT_PAGE_COLOUR) : -1;
    int32_t textColour = layout ? LayoutI32(layout, kf::LAYOUT_PAGE_TEXT_COLOUR) : -1;
    int32_t editColour = layout ? LayoutI32(layout, kf::LAYOUT_PAGE_EDIT_COLOUR) : -1;
    switch (message) {
    case WM_INITDIALOG:
        DeleteBrush(&pageBrush);
        DeleteBrush(&editBrush);
        pageBrush = SolidOrFace(pageColour);
        editBrush = editColour == -1 ? CreateSolidBrush(GetSysColor(COLOR_WINDOW))
                                     : CreateSolidBrush(static_cast<COLORREF>(editColour));
        // PlacePanels moves the page through this handle, so it has to be set before the call
        // below.
        g_wizard.page = window;
        if (layout)
            CreateControls(window, kf::LoadU16(layout + kf::LAYOUT_PAGE_COUNT),
                           layout + kf::LoadU32(layout + kf::LAYOUT_PAGE_CONTROLS), static_cast<COLORREF>(pageColour),
                           static_cast<COLORREF>(editColour));
        PlacePanels();
        return TRUE;
    case WM_CTLCOLOREDIT: return ColourReply(wParam, editColour, textColour, editBrush);
    case WM_CLOSE:
        // A rich text box posts this to its dialog for Escape; the page has
        // no Cancel button of its own, so it goes to the bar's, as from the frame.
        if (g_wizard.bar) PostMessageA(g_wizard.bar, WM_COMMAND, PAGE_END, 0);
        return TRUE;
    case WM_NOTIFY: HandleTextNotify(lParam); return FALSE;
    case WM_DESTROY:
        DeleteBrush(&pageBrush);
        DeleteBrush(&editBrush);
        // The comparison keeps the end of one page from clearing the handle of another.
        if (g_wizard.page == window) g_wizard.page = nullptr;
        return FALSE;
    }
    if (IsColourRequest(message)) return ColourReply(wParam, pageColour, textColour, pageBrush);
    return FALSE;
}

INT_PTR CALLBACK WizardFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        g_wizard.frame = window;
        g_windows.wizardFrame = window;
        PlaceFrame(window);
        LOGFONTA font;
        // The font is stored in the settings as the bytes of a LOGFONTA; copying them avoids
        // relying on their alignment.
        memcpy(&font, g_data.settings.raw + kf::SET_WIZARD_FONT, sizeof font);
        // The font must exist before the bar is created, because BarProc makes its controls at
        // once and CreateControls gives them this font.
        g_wizard.font = CreateFontIndirectA(&font);
        HINSTANCE instance = g_windows.instance;
        g_wizard.header = CreateDialogParamA(instance, MAKEINTRESOURCEA(DIALOG_PANEL), window, HeaderProc, 0);
        g_wizard.side = CreateDialogParamA(instance, MAKEINTRESOURCEA(DIALOG_PANEL), window, SideProc, 0);
        CreateDialogParamA(instance, MAKEINTRESOURCEA(DIALOG_CHILD), window, BarProc, 0);
        // Posted so that the title bar is drawn as active once messages are being pumped.
        PostMessageA(window, WM_NCACTIVATE, TRUE, 0);
        return TRUE;
    }
    case WM_COMMAND:
        // Posting lets the current message finish before the bar, and through it the page, acts on
        // the command.
        if (g_wizard.bar) PostMessageA(g_wizard.bar, WM_COMMAND, wParam, lParam);
        return TRUE;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of this value itself, so they are masked off. The main
        // window is minimised in place of the frame.
        if ((wParam & 0xFFF0) == SC_MINIMIZE && g_windows.mainWindow) {
            ShowWindow(g_windows.mainWindow, SW_MINIMIZE);
            return TRUE;
        }
        // Closing the frame counts as pressing the cancel button, with the same question; without
        // a bar the page simply ends.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            if (g_wizard.bar) PostMessageA(g_wizard.bar, WM_COMMAND, PAGE_END, 0);
            else g_wizard.pageResult = PAGE_END;
            return TRUE;
        }
        return FALSE;
    case WM_NOTIFY: HandleTextNotify(lParam); return FALSE;
    case WM_DESTROY:
        if (g_wizard.font) DeleteObject(g_wizard.font);
        g_wizard.font = nullptr;
        g_wizard.frame = nullptr;
        g_windows.wizardFrame = nullptr;
        return FALSE;
    }
    return FALSE;
}

// With wait set, it blocks for messages until the page has a result; otherwise it empties the
// queue and returns, so that the caller can do work in between.
void WizardPump(bool wait) {
    MSG msg;
    for (;;) {
        // The message is left in the queue, which guarantees that the GetMessageA below does not
        // block when waiting is not wanted.
        if (!wait && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) return;
        // Zero means WM_QUIT and a negative value an error; both end the page.
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
            if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));  // for the final loop
            g_wizard.pageResult = PAGE_END;
            return;
        }
        // The list is rebuilt for each message because a handler may have destroyed one of these
        // windows.
        HWND dialogs[] = {g_wizard.frame, g_wizard.page, g_wizard.bar, g_wizard.header, g_wizard.side};
        bool taken = false;
        for (HWND d : dialogs)
            if (d && IsDialogMessageA(d, &msg)) {
                taken = true;
                break;
            }
        if (!taken) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Once a page has its result, the messages already queued are still processed, but no new
        // ones are waited for.
        if (g_wizard.pageResult != PAGE_OPEN) wait = false;
    }
}

namespace {

// Shows one page and returns its result; PAGE_END is also the answer when the page cannot be
// created.
int ShowPage(PageProc proc) {
    const uint8_t* layout = LayoutOf(g_wizard.currentPageType);
    DeleteBrush(&g_wizard.headerBrush);
    // The header window stays while its controls belong to a single page, so the old ones go
    // first.
    if (g_wizard.header) DestroyChildren(g_wizard.header);
    int t = layout ? LayoutI32(layout, kf::LAYOUT_HEADER_HEIGHT) : 0;
    int s = layout ? LayoutI32(layout, kf::LAYOUT_SIDE_WIDTH) : 0;
    // A height other than 0 can only come from a layout, so the layout is not null in this branch.
    if (g_wizard.header && t != 0) {
        int32_t colour = LayoutI32(layout, kf::LAYOUT_HEADER_COLOUR);
        g_wizard.headerBrush = SolidOrFace(colour);
        CreateControls(g_wizard.header, kf::LoadU16(layout + kf::LAYOUT_HEADER_COUNT),
                       layout + kf::LoadU32(layout + kf::LAYOUT_HEADER_CONTROLS), static_cast<COLORREF>(colour),
                       static_cast<COLORREF>(-1));
        const char* title = LangText(g_wizard.currentPageType, kf::PAGE_TEXT_TITLE);
        // A title that starts with '<' is taken to bring its own markup and is not wrapped in
        // bold.
        if (title[0] != '<') {
            // The 8 extra bytes hold "<b>" (3), "</b>" (4) and the terminator (1).
            size_t n = TextLength(title) + 8;
            char* bold = static_cast<char*>(MemAlloc(n));
            if (bold) {
                CopyText(bold, "<b>", n);
                AppendText(bold, title, n);
                AppendText(bold, "</b>", n);
                SetItemFormattedText(g_wizard.header, kf::CID_TITLE, bold);
                MemFree(&bold);
            }
        } else {
            SetItemFormattedText(g_wizard.header, kf::CID_TITLE, title);
        }
        SetItemFormattedText(g_wizard.header, kf::CID_SUBTITLE,
                             LangText(g_wizard.currentPageType, kf::PAGE_TEXT_SUBTITLE));
        PlacePanels();
        ShowWindow(g_wizard.header, SW_SHOW);
        UpdateWindow(g_wizard.header);
    } else if (g_wizard.header) {
        ShowWindow(g_wizard.header, SW_HIDE);
    }
    DeleteBrush(&g_wizard.sideBrush);
    if (g_wizard.side && s != 0) {
        g_wizard.sideBrush = SolidOrFace(LayoutI32(layout, kf::LAYOUT_SIDE_COLOUR));
        PlacePanels();
        ShowWindow(g_wizard.side, SW_SHOW);
        UpdateWindow(g_wizard.side);
    } else if (g_wizard.side) {
        ShowWindow(g_wizard.side, SW_HIDE);
    }
    // A band that stayed visible still shows the previous page's colour and picture, so it is
    // repainted in full.
    if (g_wizard.header && IsWindowVisible(g_wizard.header)) InvalidateRect(g_wizard.header, nullptr, TRUE);
    if (g_wizard.side && IsWindowVisible(g_wizard.side)) InvalidateRect(g_wizard.side, nullptr, TRUE);

    // Must come before the page is created: a result set while the page initialises then survives,
    // and the loop below is not entered.
    g_wizard.pageResult = PAGE_OPEN;
    HWND body = CreateDialogParamA(g_windows.instance, MAKEINTRESOURCEA(DIALOG_CHILD), g_wizard.frame, proc, 0);
    if (!body) return PAGE_END;
    char line[48];
    FormatBounded(line, sizeof line, "kestra: page %d", g_wizard.currentPageType);
    Trace(line);
    while (g_wizard.pageResult == PAGE_OPEN) {
        // While an installation runs the pump does not wait, so the steps continue when no
        // messages arrive.
        WizardPump(!g_engine.installing);
        // A cancel accepted during the pump ends the page before another installation step is
        // started.
        if (g_wizard.pageResult != PAGE_OPEN) break;
        if (g_engine.installing && !InstallStep()) {
            FinishInstallation();
            TraceInstallation();
        }
    }
    DestroyWindow(body);
    return g_wizard.pageResult == PAGE_OPEN ? PAGE_END : g_wizard.pageResult;
}

}  // namespace

// The position lives in g_wizard.sequenceIndex, and direction remembers the last move so that
// types without a page are passed over the same way. A forced page is shown once, on its own, and
// ends the walk.
void RunWizard() {
    int direction = 1;
    for (;;) {
        // The Language page may have changed the sequence: a shorter one
        // whose end lies at or before the current position ends the wizard.
        const uint8_t* sequence = g_lang.record->pages;
        bool beyondEnd = false;
        // The scan covers the positions up to the current one, since an end marker before it would
        // not show in the current entry.
        for (int i = 0; i <= g_wizard.sequenceIndex; ++i) beyondEnd = beyondEnd || sequence[i] == kf::PAGE_END;
        if (beyondEnd && g_wizard.forcedPage == NO_FORCED_PAGE) break;
        int t = g_wizard.forcedPage != NO_FORCED_PAGE ? g_wizard.forcedPage : sequence[g_wizard.sequenceIndex];
        g_wizard.currentPageType = t;
        int r;
        if (!HasPage(t)) {
            r = direction > 0 ? PAGE_NEXT : PAGE_BACK;  // no page of that type: passed over
            // Going back from position 0 leads nowhere; without the turn forward, the loop would
            // try the same missing page for ever.
            if (g_wizard.sequenceIndex == 0 && direction < 0) r = PAGE_NEXT;
        } else {
            r = ShowPage(PageProcOf(t));
        }
        if (g_wizard.forcedPage != NO_FORCED_PAGE) break;
        if (r == PAGE_NEXT) {
            direction = 1;
            int shown = t;
            // Keeps the increment below inside the array even when the sequence has no end marker.
            if (g_wizard.sequenceIndex + 1 >= static_cast<int>(kf::LANG_PAGES_SIZE)) break;
            int n = g_lang.record->pages[++g_wizard.sequenceIndex];
            if (n == kf::PAGE_END) break;
            uint32_t pageFlags = g_lang.record->pageFlags;
            // Coming from the progress page means the installation has had its turn, and an
            // earlier error rules it out.
            if (n == kf::PAGE_FINISH && shown != kf::PAGE_PROGRESS && (pageFlags & LANG_INSTALL_WITHOUT_PROGRESS) &&
                g_setup.errorCode == 0) {
                // The end of the installation sends the wizard to the finish
                // page; here the sequence already stands on it.
                int at = g_wizard.sequenceIndex;
                RunSilentInstallation();
                g_wizard.sequenceIndex = at;
                // The jump to the finish page has also left PAGE_NEXT in pageResult.
                g_wizard.pageResult = PAGE_OPEN;
            }
            // The error code is read again after the silent installation, so a failed one still
            // leads to the finish page.
            if (n == kf::PAGE_FINISH && (pageFlags & LANG_NO_FINISH) && g_setup.errorCode == 0) break;
        } else if (r == PAGE_END) {
            break;
        } else if (r == PAGE_BACK) {
            direction = -1;
            if (g_wizard.sequenceIndex > 0) g_wizard.sequenceIndex -= 1;
        }
    }
    // With no current page, LayoutOf returns null and the bands paint nothing.
    g_wizard.currentPageType = -1;
}

// Moves the wizard to the first page of a type and closes the open one. If the sequence has no
// such type, nothing changes and the open page stays.
void GoToPageType(int type) {
    const uint8_t* sequence = g_lang.record->pages;
    for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE && sequence[i] != kf::PAGE_END; ++i) {
        if (sequence[i] == type) {
            // RunWizard advances by one on PAGE_NEXT, so the index is set one short: a page at
            // position 6 gives 5, and one at position 0 gives -1 until that step.
            g_wizard.sequenceIndex = static_cast<int>(i) - 1;
            g_wizard.pageResult = PAGE_NEXT;
            return;
        }
    }
}

void ShowFinishPage() { GoToPageType(kf::PAGE_FINISH); }
