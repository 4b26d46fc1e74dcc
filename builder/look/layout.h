// The look of the wizard as its records store it: the font, the controls of
// a page, a header or the button bar, and the layout of one page type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kb {

// LOGFONT (ANSI), the fields a package can set; the rest stay 0.
struct FontDef {
    int32_t height = -11;  // 8 points at 96 dots per inch
    int32_t weight = 400;
    bool italic = false;
    uint8_t charset = 1;  // DEFAULT_CHARSET
    std::string face = "MS Shell Dlg";
};

// One ControlTemplate.
struct ControlDef {
    uint16_t kind = 0;
    uint16_t id = 0;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    uint8_t flags = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

constexpr uint32_t SYSTEM_COLOUR = 0xFFFFFFFF;  // a layout colour left to the system

// One PageLayout: its bands, colours, pictures (1-based indexes into
// SettingsDef::pictures, 0 = none) and control lists.
struct LayoutDef {
    uint32_t flags = 0;
    uint32_t pageColour = SYSTEM_COLOUR, pageTextColour = SYSTEM_COLOUR, pageEditColour = SYSTEM_COLOUR;
    int32_t sideWidth = 0;
    uint32_t sideColour = SYSTEM_COLOUR;
    int32_t sidePicture = 0;
    int32_t headerHeight = 0;
    uint32_t headerColour = SYSTEM_COLOUR, headerTextColour = SYSTEM_COLOUR;
    int32_t headerPicture = 0;
    std::vector<ControlDef> page, header;
};

}  // namespace kb
