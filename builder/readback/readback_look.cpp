/*
 * Turns the binary records behind a setup's appearance into trees and reports those that do not
 * fit together. The functions share no state: each takes its own block of bytes, reads little
 * fields at fixed offsets and returns a tree. The one link is the picture count, which the caller
 * hands to LayoutsTree so that picture numbers can be checked against the table. Where a block
 * fails its size or count check, the function adds a problem and returns an empty tree.
 */
#include "readback/readback_look.h"

#include <cstring>

#include "base/names.h"

namespace kb {

namespace {

constexpr NamedValue LAYOUT_FLAG_NAMES[] = {
    {"side-line", kf::LAYOUTF_SIDE_LINE},
    {"side-picture-centred", kf::LAYOUTF_SIDE_PICTURE_CENTRED},
    {"side-picture-frame", kf::LAYOUTF_SIDE_PICTURE_FRAME},
    {"header-line", kf::LAYOUTF_HEADER_LINE},
    {"header-picture-centred", kf::LAYOUTF_HEADER_PICTURE_MIDDLE},
    {"header-picture-frame", kf::LAYOUTF_HEADER_PICTURE_FRAME},
    {"header-picture-right", kf::LAYOUTF_HEADER_PICTURE_RIGHT},
};

constexpr NamedValue CONTROL_KIND_NAMES[] = {
    {"static", kf::CONTROL_STATIC},      {"edit", kf::CONTROL_EDIT},          {"button", kf::CONTROL_PUSH_BUTTON},
    {"checkbox", kf::CONTROL_CHECK_BOX}, {"radio", kf::CONTROL_RADIO_BUTTON}, {"group", kf::CONTROL_GROUP_BOX},
    {"progress", kf::CONTROL_PROGRESS},  {"rich", kf::CONTROL_RICH_TEXT},
};

// For fields that can be negative, such as coordinates, heights and picture numbers.
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(kf::LoadU32(p)); }

// One object per control: {kind, id, left, top, right, bottom, style, exStyle, interactive}.
ValueTree ControlsTree(const uint8_t* at, uint32_t count) {
    // at must point to count whole records of CONTROL_TEMPLATE_SIZE bytes, as no length is passed
    // in. A count of 0 gives an empty array without touching at.
    ValueTree list = ValueTree::Array();
    for (uint32_t i = 0; i < count; ++i, at += kf::CONTROL_TEMPLATE_SIZE) {
        uint16_t kind = kf::LoadU16(at + kf::CTRL_KIND);
        std::string_view name = NameOf(CONTROL_KIND_NAMES, kind);
        ValueTree& c = list.Push(ValueTree::Object());
        // A kind missing from the name table is shown as its number, so the control still appears.
        c.Set("kind", ValueTree::String(name.empty() ? std::to_string(kind) : std::string(name)));
        c.Set("id", ValueTree::Number(kf::LoadU16(at + kf::CTRL_ID)));
        c.Set("left", ValueTree::Number(I32(at + kf::CTRL_LEFT)));
        c.Set("top", ValueTree::Number(I32(at + kf::CTRL_TOP)));
        c.Set("right", ValueTree::Number(I32(at + kf::CTRL_RIGHT)));
        c.Set("bottom", ValueTree::Number(I32(at + kf::CTRL_BOTTOM)));
        c.Set("style", ValueTree::Hex(kf::LoadU32(at + kf::CTRL_STYLE)));
        c.Set("exStyle", ValueTree::Hex(kf::LoadU32(at + kf::CTRL_EX_STYLE)));
        c.Set("interactive", ValueTree::Bool(at[kf::CTRL_FLAGS] & kf::CONTROLF_INTERACTIVE));
    }
    return list;
}

}  // namespace

ValueTree LayoutsTree(const SetupSettings& s, int64_t pictures, std::vector<std::string>& problems) {
    ValueTree d = ValueTree::Object();
    d.Set("barControls", ControlsTree(s.barControls, s.barControlCount));
    ValueTree& layouts = d.Set("pageLayouts", ValueTree::Array());
    for (int type = 0; type < kf::PAGE_TYPES; ++type) {
        const uint8_t* l = s.pageLayout[type];
        // Page types without a layout are left out, so a position in "pageLayouts" is not a page
        // type; "page" tells which one it is.
        if (!l) continue;
        ValueTree& ld = layouts.Push(ValueTree::Object());
        std::string_view name = NameOf(PAGE_TYPE_NAMES, static_cast<uint32_t>(type));
        ld.Set("page", ValueTree::String(name.empty() ? std::to_string(type) : std::string(name)));
        ld.Set("flags", ValueTree::Strings(FlagNames(LAYOUT_FLAG_NAMES, kf::LoadU32(l + kf::LAYOUT_FLAGS))));
        ld.Set("pageColour", ValueTree::Hex(kf::LoadU32(l + kf::LAYOUT_PAGE_COLOUR)));
        ld.Set("textColour", ValueTree::Hex(kf::LoadU32(l + kf::LAYOUT_PAGE_TEXT_COLOUR)));
        ld.Set("editColour", ValueTree::Hex(kf::LoadU32(l + kf::LAYOUT_PAGE_EDIT_COLOUR)));
        ld.Set("sideWidth", ValueTree::Number(I32(l + kf::LAYOUT_SIDE_WIDTH)));
        ld.Set("sideColour", ValueTree::Hex(kf::LoadU32(l + kf::LAYOUT_SIDE_COLOUR)));
        ld.Set("sidePicture", ValueTree::Number(I32(l + kf::LAYOUT_SIDE_PICTURE)));
        ld.Set("headerHeight", ValueTree::Number(I32(l + kf::LAYOUT_HEADER_HEIGHT)));
        ld.Set("headerColour", ValueTree::Hex(kf::LoadU32(l + kf::LAYOUT_HEADER_COLOUR)));
        ld.Set("headerTextColour", ValueTree::Hex(kf::LoadU32(l + kf::LAYOUT_HEADER_TEXT_COLOUR)));
        ld.Set("headerPicture", ValueTree::Number(I32(l + kf::LAYOUT_HEADER_PICTURE)));
        // Both control lists are found by offsets counted from the start of this layout record,
        // not from the start of the file.
        ld.Set("controls",
               ControlsTree(l + kf::LoadU32(l + kf::LAYOUT_PAGE_CONTROLS), kf::LoadU16(l + kf::LAYOUT_PAGE_COUNT)));
        ld.Set("headerControls",
               ControlsTree(l + kf::LoadU32(l + kf::LAYOUT_HEADER_CONTROLS), kf::LoadU16(l + kf::LAYOUT_HEADER_COUNT)));
        // nothing in the setup program bounds a picture index: a layout must name existing pictures
        for (uint32_t field : {kf::LAYOUT_SIDE_PICTURE, kf::LAYOUT_HEADER_PICTURE}) {
            int32_t picture = I32(l + field);
            // Picture numbers start at 1, and 0 passes even without a table. With 3 pictures, 0 to
            // 3 pass while 4 and -1 are reported. With pictures at -1, every positive number is
            // above it and gets the message about the lacking table.
            if (picture < 0 || (picture > 0 && picture > pictures))
                problems.push_back("PageLayout of page " + std::to_string(type) + ": picture " +
                                   std::to_string(picture) +
                                   (pictures < 0 ? ", but the file has no PictureTable"
                                                 : " of a table of " + std::to_string(pictures)));
        }
    }
    return d;
}

ValueTree PicturesTree(std::span<const uint8_t> table, const std::string& where, std::vector<std::string>& problems) {
    ValueTree list = ValueTree::Array();
    kf::Reader r = kf::MakeReader(table.data(), table.size());
    uint32_t count = kf::GetU32(r, 0);
    // The table is a 32-bit count followed by one 32-bit offset per picture, so 20 bytes have room
    // for (20 - 4) / 4 = 4 offsets and a count of 5 is refused. r.ok is tested first because the
    // unsigned subtraction would wrap for a table under 4 bytes.
    if (!r.ok || count > (table.size() - 4) / 4) {
        problems.push_back(where + ": its count does not fit the table");
        return list;
    }
    for (uint32_t n = 1; n <= count; ++n) {
        // Slots are numbered from 1, which makes 4 * n step over the count: slot 1 lies at byte 4.
        uint32_t at = kf::GetU32(r, 4 * n);
        if (at == 0) {  // an empty slot
            // A bare ValueTree holds the place of the empty slot in the list.
            list.Push(ValueTree());
            continue;
        }
        // Offsets 4, 8, 14 and 32 are the width, height, bit count and used colours of a Windows
        // BITMAPINFOHEADER.
        int32_t w = static_cast<int32_t>(kf::GetU32(r, at + 4)), h = static_cast<int32_t>(kf::GetU32(r, at + 8));
        uint16_t bits = kf::GetU16(r, at + 14);
        uint32_t used = kf::GetU32(r, at + 32);
        // Up to 8 bits a pixel a colour table of 4-byte entries follows the header. A used count
        // of 0 means the full table, so 8 bits give 256 colours; deeper pictures count as having
        // none.
        uint64_t colours = bits <= 8 ? (used ? used : 1u << bits) : 0;
        // The pixel rows are padded to 4 bytes, and a negative height means rows stored top down,
        // so its size counts without the sign. A picture 10 wide and -5 high at 8 bits has rows of
        // (80 + 31) / 32 * 4 = 12 bytes, thus 60 bytes of pixels behind 1024 bytes of colours.
        // Widening h before negating it keeps the lowest 32-bit value from overflowing.
        uint64_t end = at + uint64_t{kf::BITMAP_INFO_SIZE} + 4 * colours +
                       (uint64_t(w > 0 ? w : 0) * bits + 31) / 32 * 4 * uint64_t(h > 0 ? h : -int64_t{h});
        if (!r.ok || end > table.size()) {
            problems.push_back(where + ": picture " + std::to_string(n) + " runs past the end of the table");
            continue;
        }
        ValueTree& p = list.Push(ValueTree::Object());
        p.Set("width", ValueTree::Number(w));
        p.Set("height", ValueTree::Number(h));
        p.Set("bits", ValueTree::Number(bits));
    }
    return list;
}

ValueTree ScreenSizesTree(std::span<const uint8_t> list, const std::string& where, std::vector<std::string>& problems) {
    ValueTree d = ValueTree::Array();
    kf::Reader r = kf::MakeReader(list.data(), list.size());
    uint32_t count = kf::GetU32(r, 0);
    // Each size takes 8 bytes behind the 4-byte count, so a list of 20 bytes holds at most 2. A
    // larger count rejects the whole list instead of showing the part that fits.
    if (!r.ok || count > (list.size() - 4) / 8) {
        problems.push_back(where + ": its count does not fit the list");
        return d;
    }
    for (uint32_t i = 0; i < count; ++i) {
        ValueTree& size = d.Push(ValueTree::Object());
        size.Set("width", ValueTree::Number(kf::GetU32(r, 4 + 8 * i)));
        size.Set("height", ValueTree::Number(kf::GetU32(r, 8 + 8 * i)));
    }
    return d;
}

ValueTree TitleFontTree(std::span<const uint8_t> font, const std::string& where, std::vector<std::string>& problems) {
    ValueTree d = ValueTree::Object();
    // Only a font record that is too short is refused; bytes behind TITLE_FONT_SIZE are ignored.
    if (font.size() < kf::TITLE_FONT_SIZE) {
        problems.push_back(where + ": holds " + std::to_string(font.size()) + " bytes, not " +
                           std::to_string(kf::TITLE_FONT_SIZE));
        return d;
    }
    const uint8_t* f = font.data();
    d.Set("shadowColour", ValueTree::Hex(kf::LoadU32(f + kf::TITLE_SHADOW_COLOUR)));
    d.Set("textColour", ValueTree::Hex(kf::LoadU32(f + kf::TITLE_TEXT_COLOUR)));
    d.Set("align", ValueTree::String(kf::LoadU32(f + kf::TITLE_ALIGNMENT) ? "right" : "left"));
    // The offsets from TITLE_LOGFONT follow the Windows LOGFONTA structure: height at 0, weight at
    // 16, italic at 20 and the face name at 28. strnlen stops at the end of the 32-byte name
    // field, so a name that fills it needs no terminator.
    const char* face = reinterpret_cast<const char*>(f + kf::TITLE_LOGFONT + 28);
    d.Set("face", ValueTree::String(std::string(face, strnlen(face, 32))));
    d.Set("height", ValueTree::Number(I32(f + kf::TITLE_LOGFONT)));
    d.Set("weight", ValueTree::Number(I32(f + kf::TITLE_LOGFONT + 16)));
    d.Set("italic", ValueTree::Bool(f[kf::TITLE_LOGFONT + 20] != 0));
    return d;
}

}  // namespace kb
