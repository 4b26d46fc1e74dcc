// The controls of the standard pages, the header and the button bar as a
// package gets them when it gives none: the identifiers each page
// procedure of the setup program looks for, placed for the page's size.
#pragma once

#include <cstdint>
#include <vector>

#include "look/layout.h"

namespace kb {

// Whether the setup program has a page procedure for the type.
bool IsStandardPage(int type);

// Win32 window styles, as the platform numbers them.
namespace win {
constexpr uint32_t WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000;
constexpr uint32_t WS_BORDER = 0x00800000, WS_VSCROLL = 0x00200000, WS_HSCROLL = 0x00100000;
constexpr uint32_t WS_GROUP = 0x00020000, WS_TABSTOP = 0x00010000;
constexpr uint32_t WS_EX_TRANSPARENT = 0x20, WS_EX_CLIENTEDGE = 0x200;
constexpr uint32_t SS_LEFT = 0, SS_CENTER = 1, SS_RIGHT = 2, SS_NOPREFIX = 0x80;
constexpr uint32_t ES_CENTER = 1, ES_RIGHT = 2, ES_MULTILINE = 4, ES_PASSWORD = 0x20, ES_AUTOVSCROLL = 0x40;
constexpr uint32_t ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800;
constexpr uint32_t BS_PUSHBUTTON = 0, BS_DEFPUSHBUTTON = 1, BS_AUTOCHECKBOX = 3, BS_GROUPBOX = 7;
constexpr uint32_t BS_AUTORADIOBUTTON = 9, BS_RIGHT = 0x200, BS_CENTER = 0x300, BS_MULTILINE = 0x2000;
constexpr uint32_t PBS_SMOOTH = 1;
}  // namespace win

// The style and extended style a control kind gets unless the package
// gives its own; interactive applies to rich text only.
ControlDef ControlOfKind(uint16_t kind, bool interactive = false);

// Sizes the defaults are placed by.
struct Metrics {
    int32_t line;    // height of one line of the wizard font
    int32_t button;  // height of a push button or edit box
    explicit Metrics(const FontDef& font);
};

// The controls of a page body of width x height for a page type (any type
// 0-12; those without a page procedure get the four page texts).
std::vector<ControlDef> DefaultPageControls(int type, int32_t width, int32_t height, int languages, const Metrics& m);
// Title and subtitle of a header of width x height that keeps room for a
// picture of pictureWidth (0: none) at its right or left edge.
std::vector<ControlDef> DefaultHeaderControls(int32_t width, int32_t height, int32_t pictureWidth, bool pictureLeft,
                                              const Metrics& m);
// Back, Next and Cancel at the right of a bar of width x height.
std::vector<ControlDef> DefaultBarControls(int32_t width, int32_t height, const Metrics& m);

}  // namespace kb
