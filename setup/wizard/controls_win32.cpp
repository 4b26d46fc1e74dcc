// Controls made from ControlTemplate records, rich text that behaves as a
// label, and the pictures and etched lines of the header, side and bar.
#include "base/windows_calls.h"
#include <richedit.h>

#include "base/state.h"
#include "base/windows_state.h"
#include "setupdata/loader.h"
#include "wizard/wizard.h"

namespace {

// Turns packed setup data into what the wizard's panels show. CreateControls walks an array of
// fixed-size records, uses the kind to pick a window class and skips kinds without one; rich text
// also gets its own window procedure, which relies on the control's user data and event mask.
// Pictures go from a number through Picture and CheckedBitmap to PictureSize and DrawPicture, so
// no pixel is read before the header and size have been checked. The two band painters look up the
// layout by g_wizard.currentPageType, which must therefore be set before a band repaints.
const char* ClassOfKind(uint16_t kind) {
    switch (kind) {
    case kf::CONTROL_STATIC: return "STATIC";
    case kf::CONTROL_EDIT: return "EDIT";
    case kf::CONTROL_PUSH_BUTTON:
    case kf::CONTROL_CHECK_BOX:
    case kf::CONTROL_RADIO_BUTTON:
    case kf::CONTROL_GROUP_BOX: return "BUTTON";
    case kf::CONTROL_PROGRESS: return "msctls_progress32";
    case kf::CONTROL_RICH_TEXT: return g_setup.richEdit20 ? "RichEdit20A" : "RICHEDIT";
    default: return nullptr;
    }
}

// The user data of a rich text control holds the window procedure it had before CreateControls
// replaced it, so that slot cannot serve another purpose.
WNDPROC PreviousProc(HWND control) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(control, GWLP_USERDATA)); }

// Display texts never take the focus, and a disabled one paints in its
// normal colours.
LRESULT CALLBACK RichTextProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC previous = PreviousProc(control);
    // CreateControls installs this procedure before it stores the old one; a message arriving
    // between the two calls finds zero here.
    if (!previous) return 0;
    // ENM_SELCHANGE doubles as the mark of a display text: CreateControls sets it for controls
    // that are not interactive. Setting another event mask later would change how the control
    // treats the focus.
    if (message == WM_SETFOCUS && (SendMessageA(control, EM_GETEVENTMASK, 0, 0) & ENM_SELCHANGE)) return 0;
    if ((message == WM_PAINT || message == WM_ERASEBKGND) && !IsWindowEnabled(control)) {
        // The control is enabled just for this one call, because rich text greys its text when it
        // paints while disabled.
        EnableWindow(control, TRUE);
        LRESULT result = CallWindowProcA(previous, control, message, wParam, lParam);
        EnableWindow(control, FALSE);
        // Switching the enabled state can mark the control for repainting; without this, WM_PAINT
        // could keep coming back.
        if (message == WM_PAINT) ValidateRect(control, nullptr);
        return result;
    }
    return CallWindowProcA(previous, control, message, wParam, lParam);
}

// A biClrUsed of zero stands for the full table, so 4 bits give 16 entries. CheckedBitmap counts
// in the same way, which keeps the start of the pixels and the size check in step.
uint32_t ColourTableEntries(const BITMAPINFOHEADER* info) {
    if (info->biBitCount > 8) return 0;
    return info->biClrUsed ? info->biClrUsed : 1u << info->biBitCount;
}

// The packed DIB of picture n (1-based), or null.
const BITMAPINFOHEADER* Picture(int n) {
    const SetupData::Blob& table = g_data.pictureTable;
    if (n <= 0 || table.data == nullptr || table.size < 4) return nullptr;
    uint32_t count = kf::LoadU32(table.data);
    // The table is a count followed by one 32-bit offset per picture. Picture 3 has its offset at
    // byte 12 and so needs a table of at least 16 bytes; the 64-bit sum cannot wrap for a large n.
    if (static_cast<uint32_t>(n) > count || 4 + 4 * static_cast<uint64_t>(n) > table.size) return nullptr;
    uint32_t offset = kf::LoadU32(table.data + 4 * n);
    // Offsets count from the start of the table, and zero marks a number without a picture. The
    // bytes left after the offset become the limit for CheckedBitmap.
    if (offset == 0 || offset >= table.size) return nullptr;
    return CheckedBitmap(table.data + offset, table.size - offset);
}

// One plane of 8 bits gives 8 and counts as a palette display; 24 or 32 bits do not.
bool PaletteDisplay(HDC dc) { return GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL) <= 8; }

int32_t LayoutI32(const uint8_t* layout, uint32_t offset) { return static_cast<int32_t>(kf::LoadU32(layout + offset)); }

}  // namespace

// Expects a header that CheckedBitmap accepted. With 8 bits and biClrUsed 16, the pixels start 64
// bytes after the header.
const void* BitmapPixels(const BITMAPINFOHEADER* info) {
    return reinterpret_cast<const uint8_t*>(info) + info->biSize + 4 * ColourTableEntries(info);
}

// Returns the data itself as a header, without copying, or null. The result is valid for as long
// as the caller's bytes are.
const BITMAPINFOHEADER* CheckedBitmap(const uint8_t* data, uint32_t size) {
    if (size < kf::BITMAP_INFO_SIZE) return nullptr;
    const BITMAPINFOHEADER* info = reinterpret_cast<const BITMAPINFOHEADER*>(data);
    uint16_t bits = info->biBitCount;
    // The limits on width and height bound the later arithmetic: 32768 pixels of 32 bits make a
    // row of 131072 bytes, and 32768 such rows make 2^32 bytes, which is why the sums use 64 bits.
    if (info->biSize != kf::BITMAP_INFO_SIZE || info->biCompression != BI_RGB || info->biWidth <= 0 ||
        info->biHeight == 0 || info->biWidth > 0x8000 || info->biHeight > 0x8000 || info->biHeight < -0x8000 ||
        !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return nullptr;
    uint64_t entries = bits <= 8 ? (info->biClrUsed ? info->biClrUsed : 1u << bits) : 0;
    // PaletteFromImage has room for 256 colours, and no depth may bring a larger table than its
    // pixels can index.
    if (bits <= 8 && entries > (1u << bits)) return nullptr;
    // Rows are padded to whole 32-bit units: 10 pixels of 24 bits are 240 bits, and (240 + 31) /
    // 32 * 4 gives 32 bytes.
    uint64_t stride = (static_cast<uint64_t>(info->biWidth) * bits + 31) / 32 * 4;
    // A negative height means the rows are stored from the top down; -100 still counts as 100
    // rows.
    uint64_t rows = info->biHeight < 0 ? -static_cast<int64_t>(info->biHeight) : info->biHeight;
    uint64_t needed = kf::BITMAP_INFO_SIZE + 4 * entries + stride * rows;
    return needed <= size ? info : nullptr;
}

// A colour of -1 stands for the system's choice in both parameters. A control that cannot be
// created is left out and the remaining records are still processed.
void CreateControls(HWND parent, uint32_t count, const uint8_t* templates, COLORREF background,
                    COLORREF editBackground) {
    if (!templates) return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* t = templates + i * kf::CONTROL_TEMPLATE_SIZE;
        uint16_t kind = kf::LoadU16(t + kf::CTRL_KIND);
        const char* cls = ClassOfKind(kind);
        if (!cls) continue;
        // The records store edges, not sizes: left 10 and right 110 make a control 100 pixels
        // wide.
        int left = static_cast<int32_t>(kf::LoadU32(t + kf::CTRL_LEFT));
        int top = static_cast<int32_t>(kf::LoadU32(t + kf::CTRL_TOP));
        int right = static_cast<int32_t>(kf::LoadU32(t + kf::CTRL_RIGHT));
        int bottom = static_cast<int32_t>(kf::LoadU32(t + kf::CTRL_BOTTOM));
        // For a child window the menu argument carries the control id, by which the wizard later
        // finds its texts and buttons.
        HWND control = CreateWindowExA(kf::LoadU32(t + kf::CTRL_EX_STYLE), cls, "", kf::LoadU32(t + kf::CTRL_STYLE),
                                       left, top, right - left, bottom - top, parent,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kf::LoadU16(t + kf::CTRL_ID))),
                                       g_windows.instance, nullptr);
        if (!control) continue;
        if (g_wizard.font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(g_wizard.font), FALSE);
        if (kind != kf::CONTROL_RICH_TEXT) continue;
        LONG_PTR previous = SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RichTextProc));
        SetWindowLongPtrA(control, GWLP_USERDATA, previous);
        bool interactive = t[kf::CTRL_FLAGS] & kf::CONTROLF_INTERACTIVE;
        if (!interactive) {
            // A display text takes the colour of the panel behind it so that its box does not
            // show; an interactive one keeps its own background unless editBackground names a
            // colour.
            COLORREF colour = background == static_cast<COLORREF>(-1) ? GetSysColor(COLOR_BTNFACE) : background;
            SendMessageA(control, EM_SETBKGNDCOLOR, 0, colour);
        } else if (editBackground != static_cast<COLORREF>(-1)) {
            SendMessageA(control, EM_SETBKGNDCOLOR, 0, editBackground);
        }
        LPARAM mask = 0;
        if (g_setup.richEdit20) {
            // Link detection needs the 2.0 control. ENM_LINK makes clicks on links arrive at the
            // parent as WM_NOTIFY, which the panel procedures hand to HandleTextNotify.
            SendMessageA(control, EM_AUTOURLDETECT, TRUE, 0);
            mask |= ENM_LINK;
        }
        if (!interactive) mask |= ENM_SELCHANGE;
        SendMessageA(control, EM_SETEVENTMASK, 0, mask);
    }
}

void DestroyChildren(HWND window) {
    for (HWND child = GetWindow(window, GW_CHILD); child;) {
        // The sibling has to be fetched first, since a destroyed window no longer leads to the
        // next one.
        HWND next = GetWindow(child, GW_HWNDNEXT);
        DestroyWindow(child);
        child = next;
    }
}

// Reaches direct children and asks for no redraw. The controls do not take ownership of the font,
// so it must outlive their use of it.
void SetFontOnChildren(HWND window, HFONT font) {
    if (!window || !font) return;
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void FillSolidRect(HDC dc, int x, int y, int width, int height, COLORREF colour) {
    RECT r = {x, y, x + width, y + height};
    SetBkColor(dc, colour);
    // An opaque text call with no characters fills the rectangle with the background colour, so no
    // brush is needed. The device context keeps that background colour afterwards.
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

// Returns null for a depth other than 8 bits. The caller owns the palette and must delete it, as
// DrawPicture does.
HPALETTE PaletteFromImage(HDC dc, const BITMAPINFOHEADER* info) {
    if (!info || info->biBitCount != 8) return nullptr;
    // Same layout as LOGPALETTE, which declares room for a single entry, but with space for 256.
    struct {
        WORD version, count;
        PALETTEENTRY entries[256];
    } palette;
    palette.version = 0x300;
    palette.count = 256;
    const RGBQUAD* colours = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + info->biSize);
    uint32_t known = ColourTableEntries(info);
    for (int i = 0; i < 256; ++i) {
        // Colours missing from a short table become black: with biClrUsed 16, entries 16 to 255
        // are filled this way.
        RGBQUAD c = static_cast<uint32_t>(i) < known ? colours[i] : RGBQUAD{0, 0, 0, 0};
        palette.entries[i] = {c.rgbRed, c.rgbGreen, c.rgbBlue,
                              static_cast<BYTE>(i < 10 || i >= 246 ? PC_NOCOLLAPSE : 0)};
    }
    // On an 8-bit palette device the first and last ten entries are taken from the system palette,
    // which keeps its fixed colours there.
    if ((GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) && GetDeviceCaps(dc, BITSPIXEL) == 8) {
        GetSystemPaletteEntries(dc, 0, 10, palette.entries);
        GetSystemPaletteEntries(dc, 246, 10, palette.entries + 246);
    }
    return CreatePalette(reinterpret_cast<LOGPALETTE*>(&palette));
}

// The height comes back positive for either row order; on false both outputs are left untouched.
bool PictureSize(int picture, int* width, int* height) {
    const BITMAPINFOHEADER* info = Picture(picture);
    if (!info) return false;
    *width = info->biWidth;
    *height = info->biHeight < 0 ? -info->biHeight : info->biHeight;
    return true;
}

// A null rectangle leaves out the picture or the line. If the picture fails its checks, the line
// is still drawn.
void DrawPicture(HDC dc, int picture, const RECT* pictureRect, const RECT* lineRect, COLORREF colour, bool framed) {
    COLORREF shadow, highlight;
    if (colour == static_cast<COLORREF>(-1)) {
        shadow = GetSysColor(COLOR_BTNSHADOW);
        highlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    } else {
        // The shadow is half of each channel, so RGB(200, 100, 50) gives RGB(100, 50, 25); the
        // highlight is white.
        shadow = RGB(GetRValue(colour) / 2, GetGValue(colour) / 2, GetBValue(colour) / 2);
        highlight = 0xFFFFFF;
    }
    HPALETTE made = nullptr, old = nullptr;
    const BITMAPINFOHEADER* info = pictureRect ? Picture(picture) : nullptr;
    if (info) {
        if (info->biBitCount <= 8 && PaletteDisplay(dc)) {
            if (info->biBitCount == 8) made = PaletteFromImage(dc, info);
            // Pictures below 8 bits, and those whose own palette could not be made, use the
            // halftone palette.
            if (!made) made = CreateHalftonePalette(dc);
            if (made) {
                old = SelectPalette(dc, made, FALSE);
                RealizePalette(dc);
            }
        }
        int w, h;
        PictureSize(picture, &w, &h);
        // The picture is drawn at its own size; pictureRect supplies the corner and the frame but
        // neither scales nor clips it.
        SetDIBitsToDevice(dc, pictureRect->left, pictureRect->top, w, h, 0, 0, 0, h, BitmapPixels(info),
                          reinterpret_cast<const BITMAPINFO*>(info), DIB_RGB_COLORS);
        if (framed) {
            int pw = pictureRect->right - pictureRect->left, ph = pictureRect->bottom - pictureRect->top;
            // The shadow edges stop one pixel short, so the top-right and bottom-left corners
            // belong to the highlight.
            FillSolidRect(dc, pictureRect->left, pictureRect->top, pw - 1, 1, shadow);
            FillSolidRect(dc, pictureRect->left, pictureRect->top, 1, ph - 1, shadow);
            FillSolidRect(dc, pictureRect->left, pictureRect->bottom - 1, pw, 1, highlight);
            FillSolidRect(dc, pictureRect->right - 1, pictureRect->top, 1, ph, highlight);
        }
    }
    if (lineRect) {
        int w = lineRect->right - lineRect->left, h = lineRect->bottom - lineRect->top;
        // The width alone decides the direction: exactly 2 pixels means a vertical line, and other
        // widths are drawn as a horizontal one.
        if (w == 2) {
            FillSolidRect(dc, lineRect->left, lineRect->top, 1, h, shadow);
            FillSolidRect(dc, lineRect->left + 1, lineRect->top, 1, h, highlight);
        } else {
            FillSolidRect(dc, lineRect->left, lineRect->top, w, 1, shadow);
            FillSolidRect(dc, lineRect->left, lineRect->top + 1, w, 1, highlight);
        }
    }
    if (made) {
        // A palette must be out of the device context before it can be deleted.
        SelectPalette(dc, old, TRUE);
        DeleteObject(made);
    }
}

namespace {

// The picture's place in the header: top-left, or centred vertically with
// the same margin at the left, or against the right edge.
RECT HeaderPicturePlace(const RECT& client, uint32_t flags, int w, int h) {
    int top = 0, left = 0;
    if (flags & kf::LAYOUTF_HEADER_PICTURE_MIDDLE) {
        top = (client.bottom - h) / 2;
        // A picture 40 high in a header 60 high gets top 10 and left 10. At the right edge of a
        // header 500 wide, a width of 40 then gives left 500 - 40 - 10 = 450. A picture taller
        // than the header gets a negative top and no margin.
        if (top > 0) left = top;
    }
    if (flags & kf::LAYOUTF_HEADER_PICTURE_RIGHT) left = client.right - w - left;
    return {left, top, left + w, top + h};
}

// The side picture from the top-left corner (its frame follows the panel's
// edges when it is larger), or centred.
RECT SidePicturePlace(const RECT& client, uint32_t flags, int w, int h) {
    if (flags & kf::LAYOUTF_SIDE_PICTURE_CENTRED) {
        int left = (client.right - w) / 2, top = (client.bottom - h) / 2;
        return {left, top, left + w, top + h};
    }
    // A picture 200 wide in a panel 164 wide gets a right edge of 164, so the frame stays visible.
    return {0, 0, w < client.right ? w : client.right, h < client.bottom ? h : client.bottom};
}

// A band of the current page's layout: its line along one edge and its picture.
void PaintBand(HWND panel, bool header) {
    PAINTSTRUCT ps;
    // BeginPaint and EndPaint run even without a layout, because they clear the update region that
    // would otherwise bring WM_PAINT back.
    HDC dc = BeginPaint(panel, &ps);
    if (const uint8_t* layout = LayoutOf(g_wizard.currentPageType)) {
        RECT client;
        GetClientRect(panel, &client);
        uint32_t flags = kf::LoadU32(layout + kf::LAYOUT_FLAGS);
        // The strip is 2 pixels thick, and for the side band that width is what makes DrawPicture
        // choose a vertical line.
        RECT line = header ? RECT{client.left, client.bottom - 2, client.right, client.bottom}
                           : RECT{client.right - 2, client.top, client.right, client.bottom};
        bool lined = flags & (header ? kf::LAYOUTF_HEADER_LINE : kf::LAYOUTF_SIDE_LINE);
        COLORREF colour =
            static_cast<COLORREF>(LayoutI32(layout, header ? kf::LAYOUT_HEADER_COLOUR : kf::LAYOUT_SIDE_COLOUR));
        int picture = LayoutI32(layout, header ? kf::LAYOUT_HEADER_PICTURE : kf::LAYOUT_SIDE_PICTURE);
        bool framed = flags & (header ? kf::LAYOUTF_HEADER_PICTURE_FRAME : kf::LAYOUTF_SIDE_PICTURE_FRAME);
        int w, h;
        if (picture != 0 && PictureSize(picture, &w, &h)) {
            RECT at = header ? HeaderPicturePlace(client, flags, w, h) : SidePicturePlace(client, flags, w, h);
            DrawPicture(dc, picture, &at, lined ? &line : nullptr, colour, framed);
        } else {
            DrawPicture(dc, 0, nullptr, lined ? &line : nullptr, colour, false);
        }
    }
    EndPaint(panel, &ps);
}

}  // namespace

void PaintHeader(HWND panel) { PaintBand(panel, true); }

void PaintSide(HWND panel) { PaintBand(panel, false); }
