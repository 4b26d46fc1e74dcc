// The main window: a small captioned window that holds the wizard, or a
// screen-sized backdrop (plain or gradient colour, a picture for the screen
// size, a title with a shadow) under the wizard's own window. It answers
// the single-instance query and turns the system menu's Close into Cancel.
#include "startup/mainwindow.h"

#include "base/state.h"
#include "setupdata/language.h"
#include "setupdata/loader.h"
#include "wizard/wizard.h"

// Paints the backdrop and creates the window that carries the wizard. RegisterMainWindowClass must
// run first, as CreateMainWindowAndWizard creates a window of that class and then the wizard frame
// in or over it. On WM_PAINT, PaintBackdrop sets up a palette and an off-screen bitmap, and
// PaintLayers draws colour, picture and title into it from the bottom up. Colours, flags and
// pictures come from g_data, so the setup data has to be loaded before the window exists and until
// it is gone.
const char MAIN_WINDOW_CLASS[] = "KestraClass";

namespace {

// The ordered dither of the gradient bands; row 0 is the pattern's bottom
// row as it lies in a bottom-up bitmap.
const uint8_t kDither[8][8] = {
    {0, 3, 1, 4, 2, 5, 3, 6}, {7, 4, 6, 3, 5, 2, 4, 1}, {2, 5, 3, 6, 4, 7, 5, 0}, {1, 6, 0, 5, 7, 4, 6, 3},
    {4, 7, 5, 0, 6, 1, 7, 2}, {3, 0, 2, 7, 1, 6, 0, 5}, {6, 1, 7, 2, 0, 3, 1, 4}, {5, 2, 4, 1, 3, 0, 2, 7},
};
// One 8 by 8 pattern of 24-bit pixels: a 40-byte header and 192 bytes of pixels. A row takes 24
// bytes, already a multiple of 4, so no padding is needed.
constexpr uint32_t BAND_BLOCK = sizeof(BITMAPINFOHEADER) + 8 * 8 * 3;

uint32_t Settings32(uint32_t offset) { return kf::LoadU32(g_data.settings.raw + offset); }
uint32_t SettingsFlags() { return Settings32(kf::SET_FLAGS); }

// Row y of the vertical gradient from the top colour to the bottom colour
// over a client area of height h.
COLORREF GradientColour(int y, int h) {
    // The share of the bottom colour grows with the square of y, so the top colour holds for
    // longer. With 0 at the top, 200 at the bottom and h = 100, row 50 gives 2500 * 200 / 10000 =
    // 50, not 100, and row 100 gives exactly 200.
    const uint8_t* top = g_data.settings.raw + kf::SET_BACKDROP_COLOUR;
    const uint8_t* bottom = g_data.settings.raw + kf::SET_GRADIENT_BOTTOM;
    uint32_t colour = 0;
    for (int c = 0; c < 3; ++c) {
        // the step toward the bottom colour, rounded toward zero: unsigned
        // 64-bit division only, which the program carries (base/divide64.h)
        uint32_t v0 = top[c], v1 = bottom[c], v = v0;
        // An empty client area would divide by zero; it gets the plain top colour.
        if (h > 0) {
            uint64_t step = static_cast<uint64_t>(static_cast<int64_t>(y) * y) * (v1 > v0 ? v1 - v0 : v0 - v1) /
                            (static_cast<uint64_t>(h) * static_cast<uint32_t>(h));
            v = v1 > v0 ? v0 + static_cast<uint32_t>(step) : v0 - static_cast<uint32_t>(step);
        }
        // Byte 0 of the setting is red and lands in the low byte, the layout of a COLORREF.
        colour |= (v & 0xFF) << (8 * c);
    }
    return colour;
}

void PaintGradient(HDC dc, const RECT& area, const RECT& paint, bool palette) {
    int h = area.bottom;
    // There are two ways to paint. The normal one fills bands of 8 rows with a dithered pattern
    // brush; palette displays, NT 4 and a failed allocation use the plain rows further down.
    HGLOBAL block = (!palette && !g_setup.isNt4) ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, BAND_BLOCK) : nullptr;
    if (block) {
        for (int s = 0; s < h; s += 8) {
            COLORREF k[8];
            // A band mixes its own colour with those of the seven bands below it, which hides the
            // steps between them. The band at 0 uses rows 0, 8 and so on to 56. Near the end, rows
            // are capped at h: with h = 800, the band at 792 uses 792 once and 800 for the rest.
            for (int i = 0; i < 8; ++i) k[i] = GradientColour(s + 8 * i < h ? s + 8 * i : h, h);
            BITMAPINFOHEADER* info = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
            // The block was allocated zeroed, so the fields not set here, compression among them,
            // mean a plain uncompressed bitmap.
            info->biSize = sizeof *info;
            info->biWidth = 8;
            info->biHeight = 8;
            info->biPlanes = 1;
            info->biBitCount = 24;
            // A 24-bit bitmap has no colour table, so the pixels follow the header directly, as a
            // packed bitmap requires.
            uint8_t* pixels = reinterpret_cast<uint8_t*>(info + 1);
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i) {
                    COLORREF c = k[kDither[j][i]];
                    uint8_t* p = pixels + j * 24 + i * 3;
                    // Bitmap pixels are stored blue, green, red, the reverse of a COLORREF.
                    p[0] = GetBValue(c);
                    p[1] = GetGValue(c);
                    p[2] = GetRValue(c);
                }
            GlobalUnlock(block);
            // Takes the memory handle, not the locked pointer. The same block is refilled for the
            // next band after this brush has been used and deleted.
            HBRUSH brush = CreateDIBPatternBrush(block, DIB_RGB_COLORS);
            RECT band = {area.left, area.top + s, area.right, area.top + s + 8};
            if (brush) {
                FillRect(dc, &band, brush);
                DeleteObject(brush);
            }
        }
        GlobalFree(block);
        return;
    }
    HBRUSH brush = nullptr;
    COLORREF last = 0;
    for (int y = paint.top; y <= paint.bottom; ++y) {
        COLORREF c = GradientColour(y, h);
        // Neighbouring rows often share a colour, so a brush is made only when it changes. The
        // test for null covers the first row, when last holds no real colour yet.
        if (!brush || c != last) {
            if (brush) DeleteObject(brush);
            brush = CreateSolidBrush(c);
            last = c;
        }
        RECT row = {paint.left, area.top + y, paint.right, area.top + y + 1};
        FillRect(dc, &row, brush);
    }
    if (brush) DeleteObject(brush);
}

const BITMAPINFOHEADER* BackdropImage() {
    const SetupData::Blob& image = g_data.backdrop;
    // The blob is a whole bitmap file. It must hold at least both headers before CheckedBitmap
    // looks at what follows the file header. Null means no picture, both for PaintImage and for
    // the palette choice in PaintBackdrop.
    if (!image.data || image.size < kf::BITMAP_FILE_HEADER_SIZE + kf::BITMAP_INFO_SIZE) return nullptr;
    return CheckedBitmap(image.data + kf::BITMAP_FILE_HEADER_SIZE, image.size - kf::BITMAP_FILE_HEADER_SIZE);
}

void PaintImage(HDC dc, const RECT& a) {
    const BITMAPINFOHEADER* info = BackdropImage();
    if (!info) return;
    const void* bits = BitmapPixels(info);
    const BITMAPINFO* bmi = reinterpret_cast<const BITMAPINFO*>(info);
    // A negative height marks a bitmap stored from the top row down; only its size matters here.
    int w = info->biWidth, h = info->biHeight < 0 ? -info->biHeight : info->biHeight;
    // A zero width or height would keep the tiling loops from ever advancing.
    if (w <= 0 || h <= 0) return;
    uint32_t flags = SettingsFlags();
    // Tiling takes precedence over stretching, and both over the alignment flags. Tiles that
    // overhang the right or bottom edge are clipped.
    if (flags & kf::SETTINGS_TILE) {
        for (int y = a.top; y < a.bottom; y += h)
            for (int x = a.left; x < a.right; x += w)
                StretchDIBits(dc, x, y, w, h, 0, 0, w, h, bits, bmi, DIB_RGB_COLORS, SRCCOPY);
    } else if (flags & kf::SETTINGS_STRETCH) {
        int cw = a.right - a.left, ch = a.bottom - a.top;
        int old = 0;
        if (cw != w || ch != h) {
            old = SetStretchBltMode(dc, HALFTONE);
            // Windows requires the brush origin to be set again after switching to HALFTONE, or
            // the brush may be misaligned.
            SetBrushOrgEx(dc, 0, 0, nullptr);
        }
        StretchDIBits(dc, a.left, a.top, cw, ch, 0, 0, w, h, bits, bmi, DIB_RGB_COLORS, SRCCOPY);
        if (old) SetStretchBltMode(dc, old);
    } else {
        int x = a.left, y = a.top;
        // Right wins over centre when both flags are set. A picture 640 wide in an area of 1024 is
        // centred at 192; one of 1024 in 800 starts at -112 and loses both sides equally. The
        // centring counts on an area that starts at 0, as GetClientRect delivers it.
        if (flags & kf::SETTINGS_RIGHT) x = a.right - w;
        else if (flags & kf::SETTINGS_CENTRE_H) x = (a.right - w - a.left) / 2;
        if (flags & kf::SETTINGS_BOTTOM) y = a.bottom - h;
        else if (flags & kf::SETTINGS_CENTRE_V) y = (a.bottom - a.top - h) / 2;
        StretchDIBits(dc, x, y, w, h, 0, 0, w, h, bits, bmi, DIB_RGB_COLORS, SRCCOPY);
    }
}

void PaintTitle(HDC dc) {
    const SetupData::Blob& text = g_data.titleText;
    const SetupData::Blob& font = g_data.titleFont;
    if (!text.data || text.size == 0 || text.data[0] == 0 || !font.data || font.size < kf::TITLE_FONT_SIZE) return;
    LOGFONTA logfont;
    memcpy(&logfont, font.data + kf::TITLE_LOGFONT, sizeof logfont);
    HFONT made = CreateFontIndirectA(&logfont);
    // If the font cannot be made, the title is drawn in the font the context already has.
    HGDIOBJ old = made ? SelectObject(dc, made) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    UINT format = DT_NOPREFIX | DT_NOCLIP | (kf::LoadU32(font.data + kf::TITLE_ALIGNMENT) ? DT_RIGHT : DT_LEFT);
    RECT r = {14, 14, GetSystemMetrics(SM_CXSCREEN) - 14, GetSystemMetrics(SM_CYSCREEN) - 14};
    const char* title = reinterpret_cast<const char*>(text.data);
    int length = 0;  // the runtime's strnlen would bring its unwind table, a section of its own
    while (static_cast<uint32_t>(length) < text.size && title[length]) ++length;
    SetTextColor(dc, kf::LoadU32(font.data + kf::TITLE_SHADOW_COLOUR));
    DrawTextA(dc, title, length, &r, format);
    // The shadow was drawn first, from 14, 14. Moving left and top to 10 puts left-aligned text 4
    // pixels up and to the left, over its shadow.
    r.left = 10;
    r.top = 10;
    SetTextColor(dc, kf::LoadU32(font.data + kf::TITLE_TEXT_COLOUR));
    DrawTextA(dc, title, length, &r, format);
    // A font must not be deleted while it is still selected in a device context.
    if (old) SelectObject(dc, old);
    if (made) DeleteObject(made);
}

void PaintLayers(HDC dc, const RECT& area, const RECT& paint, bool palette) {
    // The order is the stacking: colour, then picture, then title. The colour may cover only the
    // part to be repainted, while picture and title are laid out on the whole area so that their
    // place does not depend on which part needs repainting.
    if (SettingsFlags() & kf::SETTINGS_GRADIENT) {
        PaintGradient(dc, area, paint, palette);
    } else {
        HBRUSH brush = CreateSolidBrush(Settings32(kf::SET_BACKDROP_COLOUR));
        FillRect(dc, &paint, brush);
        DeleteObject(brush);
    }
    PaintImage(dc, area);
    PaintTitle(dc);
}

void PaintBackdrop(HWND window) {
    RECT area;
    GetClientRect(window, &area);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    // Displays with at most 8 bits per pixel show colours through a palette. An 8-bit picture
    // supplies its own; otherwise, or if that fails, a halftone palette serves.
    bool palette = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL) <= 8;
    HPALETTE made = nullptr, old = nullptr;
    if (palette) {
        const BITMAPINFOHEADER* image = BackdropImage();
        if (image && image->biBitCount == 8) made = PaletteFromImage(dc, image);
        if (!made) made = CreateHalftonePalette(dc);
        if (made) {
            old = SelectPalette(dc, made, FALSE);
            RealizePalette(dc);
        }
    }
    HDC memory = CreateCompatibleDC(dc);
    // Made from the window's context: a new memory context holds a one-pixel monochrome bitmap,
    // and a bitmap compatible with that would lose all colour.
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, area.right, area.bottom) : nullptr;
    if (memory && bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (made) {
            SelectPalette(memory, made, FALSE);
            RealizePalette(memory);
        }
        PaintLayers(memory, area, ps.rcPaint, palette);
        // Only the invalid part is copied, so the layers appear at once, without flicker. Whatever
        // was left undrawn outside it never reaches the screen.
        BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        SelectObject(memory, previous);
    } else {
        // Without memory for the off-screen bitmap the layers are drawn straight into the window.
        PaintLayers(dc, area, ps.rcPaint, palette);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    if (made) {
        // The earlier palette goes back first, since a palette still selected must not be deleted.
        SelectPalette(dc, old, TRUE);
        DeleteObject(made);
    }
    EndPaint(window, &ps);
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT:
        if ((SettingsFlags() & kf::SETTINGS_BACKDROP) && !IsIconic(window)) {
            PaintBackdrop(window);
            return 0;
        }
        break;
    case WM_ACTIVATEAPP:
        // In backdrop mode the wizard is a window of its own; this keeps its title bar drawn
        // active or inactive along with the program.
        if (g_wizard.frame) PostMessageA(g_wizard.frame, WM_NCACTIVATE, wParam, 0);
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == SC_MAXIMIZE || (wParam & 0xFFF0) == SC_RESTORE) {
            if (g_wizard.frame) ShowWindow(g_wizard.frame, SW_SHOWNORMAL);
        } else if ((wParam & 0xFFF0) == SC_CLOSE) {
            // Close ends the wizard the way its own command would. Before the bar exists, the
            // result is set directly. Returning 0 keeps DefWindowProcA from destroying the window
            // while the wizard still runs.
            if (g_wizard.bar) PostMessageA(g_wizard.bar, WM_COMMAND, PAGE_END, 0);
            else g_wizard.pageResult = PAGE_END;
            return 0;
        }
        break;
    case MSG_INSTANCE_QUERY:
        // Answers ActivateRunningCopy in a second process, which compares this hash with its own.
        // Other parameters get the default answer.
        if (wParam == 1 && lParam == 2) return static_cast<LRESULT>(g_setup.pathHash);
        break;
    // The WM_QUIT posted here ends the message loop in EndSetupRun.
    case WM_NCDESTROY: PostQuitMessage(0); break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool RegisterMainWindowClass() {
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    // Any change of size repaints everything, because the gradient, the picture and its alignment
    // depend on the whole client area.
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = g_windows.instance;
    wc.hIcon = LoadIconA(g_windows.instance, MAKEINTRESOURCEA(800));
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = MAIN_WINDOW_CLASS;
    return RegisterClassA(&wc) != 0;
}

bool CreateMainWindowAndWizard() {
    uint32_t flags = SettingsFlags();
    DWORD style;
    // A backdrop covers the whole screen; the captioned window below replaces these values.
    int x = 0, y = 0, w = g_setup.screenWidth, h = g_setup.screenHeight;
    int dialog;
    if (flags & kf::SETTINGS_BACKDROP) {
        style = (flags & kf::SETTINGS_CAPTION) ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN : WS_POPUP | WS_CLIPCHILDREN;
        if (flags & kf::SETTINGS_MAXIMISED) style |= WS_MAXIMIZE;
        dialog = DIALOG_OWN_WINDOW;
    } else {
        style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        RECT r = {0, 0, static_cast<LONG>(Settings32(kf::SET_WIZARD_WIDTH)),
                  static_cast<LONG>(Settings32(kf::SET_WIZARD_HEIGHT))};
        // The settings give the size of the client area, so frame and caption are added around it.
        AdjustWindowRectEx(&r, style, FALSE, 0);
        w = r.right - r.left;
        h = r.bottom - r.top;
        x = (g_setup.screenWidth - w) / 2;
        y = (g_setup.screenHeight - h) / 2;
        // On a screen smaller than the window the top left corner stays visible, and with it the
        // caption.
        if (x < 0) x = 0;
        if (y < 0) y = 0;
        dialog = DIALOG_CHILD;
    }
    g_windows.mainWindow = CreateWindowExA(0, MAIN_WINDOW_CLASS, LangText(kf::SECTION_MESSAGES, kf::MSG_TITLE), style,
                                           x, y, w, h, nullptr, nullptr, g_windows.instance, nullptr);
    if (!g_windows.mainWindow) return false;
    // Set before the frame is created, because WizardFrameProc already receives messages during
    // CreateDialogParamA.
    g_wizard.screenCentreX = g_setup.screenWidth / 2;
    g_wizard.screenCentreY = g_setup.screenHeight / 2;
    g_wizard.forcedPage = g_setup.previewMode ? g_data.previewPage : NO_FORCED_PAGE;
    HWND frame =
        CreateDialogParamA(g_windows.instance, MAKEINTRESOURCEA(dialog), g_windows.mainWindow, WizardFrameProc, 0);
    if (!frame) {
        // A main window without its wizard is of no use. Clearing the handle also lets ShowMessage
        // do without an owner.
        DestroyWindow(g_windows.mainWindow);
        g_windows.mainWindow = nullptr;
        return false;
    }
    // Shown only once the wizard frame exists; UpdateWindow then paints without waiting for a
    // message loop.
    ShowWindow(g_windows.mainWindow, SW_SHOWNORMAL);
    UpdateWindow(g_windows.mainWindow);
    return true;
}

bool AskRestart() {
    // Only 1 counts as consent. A dialog that cannot be shown returns 0 or -1, so a failure never
    // restarts the computer.
    return DialogBoxParamA(g_windows.instance, MAKEINTRESOURCEA(DIALOG_RESTART), g_windows.wizardFrame,
                           RestartDialogProc, 0) == 1;
}
