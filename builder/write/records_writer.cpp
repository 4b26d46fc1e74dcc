/*
 * Turns package definitions into byte vectors whose layout is simply the order of the write calls,
 * so moving or adding a call shifts the fields behind it and must go together with the kf offsets
 * and the reader. Where a record points at texts or arrays, its head is written first with zeros
 * in the offset fields, and each is patched once the position of its data is known. Each function
 * outside the unnamed namespace starts its own ByteWriter, so the offsets count from the record's
 * start, except inside a page layout.
 */
#include "write/records_writer.h"

#include "base/bytes.h"

namespace kb {

namespace {

// Texts behind a fixed head: each offset field is patched to the position
// its text lands at; empty texts stay absent (0).
class TextArea {
public:
    explicit TextArea(ByteWriter& w) : w_(w) {}
    // The offset is taken before the text is appended, so it marks the text's first byte. The
    // field must already have been written, because patching overwrites bytes in place.
    void Add(uint32_t field, const std::string& text) {
        if (text.empty()) return;
        w_.PatchU32(field, static_cast<uint32_t>(w_.Size()));
        w_.Text(text);
    }

private:
    ByteWriter& w_;
};

// Five 32-bit numbers, eight single bytes and a 32-byte face name give 20 + 8 + 32 = 60 bytes, the
// layout of Windows' LOGFONTA.
void WriteLogFont(ByteWriter& w, const FontDef& font) {
    w.I32(font.height);
    w.I32(0);  // width: from the height
    w.I32(0);  // escapement
    w.I32(0);  // orientation
    w.I32(font.weight);
    w.U8(font.italic ? 1 : 0);
    w.U8(0);  // underline
    w.U8(0);  // strike-out
    w.U8(font.charset);
    w.U8(0);                     // output precision
    w.U8(0);                     // clip precision
    w.U8(0);                     // quality
    w.U8(0);                     // pitch and family
    w.FixedText(font.face, 32);  // lfFaceName, zero-padded
}

// Records are byte-packed; aligning arrays to 4 only makes them easier to look at.
void Align4(ByteWriter& w) { w.Zeros((4 - w.Size() % 4) % 4); }

// Each control takes 32 bytes and no count is written here: the caller stores it in its own head.
void WriteControls(ByteWriter& w, const std::vector<ControlDef>& controls) {
    for (const ControlDef& c : controls) {
        w.U16(c.kind);
        w.U16(c.id);
        w.U32(c.style);
        w.U32(c.exStyle);
        w.U8(c.flags);
        w.Zeros(3);  // reserved
        w.I32(c.left);
        w.I32(c.top);
        w.I32(c.right);
        w.I32(c.bottom);
    }
}

// A PageLayout and its two arrays; its offset fields count from its start.
void WriteLayout(ByteWriter& w, const LayoutDef& l) {
    const size_t start = w.Size();
    w.U32(l.flags);
    w.U32(l.pageColour);
    w.U32(l.pageTextColour);
    w.U32(l.pageEditColour);
    w.I32(l.sideWidth);
    w.U32(l.sideColour);
    w.I32(l.sidePicture);
    w.I32(l.headerHeight);
    w.U32(l.headerColour);
    w.U32(l.headerTextColour);
    w.I32(l.headerPicture);
    w.U16(static_cast<uint16_t>(l.page.size()));
    w.U16(static_cast<uint16_t>(l.header.size()));
    w.U32(0);  // @page controls
    w.U32(0);  // @header controls
    // The head is 56 bytes long, so page controls, when there are some, start at 56; with three of
    // them the header controls start at 56 + 3 * 32 = 152. An empty list keeps offset 0.
    if (!l.page.empty()) w.PatchU32(start + kf::LAYOUT_PAGE_CONTROLS, static_cast<uint32_t>(w.Size() - start));
    WriteControls(w, l.page);
    if (!l.header.empty()) w.PatchU32(start + kf::LAYOUT_HEADER_CONTROLS, static_cast<uint32_t>(w.Size() - start));
    WriteControls(w, l.header);
}

}  // namespace

std::vector<uint8_t> WriteSettings(const SettingsDef& s) {
    ByteWriter w;
    w.U32(s.flags);
    w.U32(s.backdropColour);
    w.U32(s.gradientBottom);
    w.I32(s.wizardWidth);
    w.I32(s.wizardHeight);
    w.U32(s.flags2);
    WriteLogFont(w, s.font);
    w.U32(s.barColour);
    w.I32(s.barHeight);
    w.U32(static_cast<uint32_t>(s.barControls.size()));
    w.U32(0);  // @bar controls
    w.U32(s.autorunRoot);
    w.U32(0);  // @autorun key
    w.U32(0);  // @required file
    w.U32(0);  // @download base
    // AddExtensionChunks computes the extension library's guard word from these same bytes, so
    // they go out unchanged.
    w.Bytes(s.guardSource);
    for (int i = 0; i < kf::PAGE_TYPES; ++i) w.U32(0);  // @PageLayout[i]
    // Starts only now that the head is complete: a text added earlier would land between the fixed
    // fields and displace them.
    TextArea texts(w);
    texts.Add(kf::SET_AUTORUN_KEY, s.autorunKey);
    texts.Add(kf::SET_REQUIRED_FILE, s.requiredFile);
    texts.Add(kf::SET_DOWNLOAD_BASE, s.downloadBase);
    if (!s.barControls.empty()) {
        // Padding comes before the patch, so that the offset points at the first control and not
        // at the padding.
        Align4(w);
        w.PatchU32(kf::SET_BAR_CONTROLS, static_cast<uint32_t>(w.Size()));
        WriteControls(w, s.barControls);
    }
    for (int i = 0; i < kf::PAGE_TYPES; ++i) {
        // A page type without a layout keeps 0 in its slot, and the slots of the others do not
        // move.
        if (!s.layouts[i]) continue;
        Align4(w);
        w.PatchU32(kf::SET_PAGE_LAYOUTS + 4 * i, static_cast<uint32_t>(w.Size()));
        WriteLayout(w, *s.layouts[i]);
    }
    return w.Take();
}

// The table is a count, one offset per picture, then the pictures. With pictures of 5 and 3 bytes
// the head takes 12 bytes, the first lies at 12 to 16, and the second starts at 20 after padding.
// Lengths are not stored.
std::vector<uint8_t> WritePictureTable(const std::vector<std::vector<uint8_t>>& pictures) {
    ByteWriter w;
    w.U32(static_cast<uint32_t>(pictures.size()));
    for (size_t i = 0; i < pictures.size(); ++i) w.U32(0);  // offset of picture i + 1
    for (size_t i = 0; i < pictures.size(); ++i) {
        Align4(w);
        w.PatchU32(4 + 4 * i, static_cast<uint32_t>(w.Size()));
        w.Bytes(pictures[i]);
    }
    return w.Take();
}

std::vector<uint8_t> WriteScreenSizes(const BackdropDef& backdrop) {
    ByteWriter w;
    w.U32(static_cast<uint32_t>(backdrop.images.size()));
    // AddLookChunks adds the image chunks from the same list in the same order, which is what ties
    // the nth size to the nth image.
    for (const BackdropDef::Image& image : backdrop.images) {
        w.U32(image.screenWidth);
        w.U32(image.screenHeight);
    }
    return w.Take();
}

std::vector<uint8_t> WriteTitleFont(const BackdropDef& backdrop) {
    ByteWriter w;
    w.U32(backdrop.titleShadow);
    w.U32(backdrop.titleColour);
    w.U32(backdrop.titleRight ? 1 : 0);
    WriteLogFont(w, backdrop.titleFont);
    return w.Take();
}

std::vector<uint8_t> WritePreviewRequest(uint16_t pageType, uint16_t language) {
    ByteWriter w;
    w.U16(pageType);
    w.U16(language);
    return w.Take();
}

std::vector<uint8_t> WriteLanguage(const LanguageDef& l) {
    ByteWriter w;
    w.U8(l.flags);
    w.U8(0);                                   // reserved
    w.U16(static_cast<uint16_t>(l.codepage));  // code page of the texts, for readers of the file
    w.U32(l.pageFlags);
    w.U32(0);  // reserved
    w.U32(0);  // @uninstall name
    w.U32(0);  // reserved
    w.U32(0);  // reserved
    w.U32(0);  // @language name
    w.U32(0);  // reserved
    w.U32(0);  // @default folder
    w.U32(0);  // reserved
    w.U32(l.rootKeyIndex);
    w.U32(0);  // @folder key
    w.U32(0);  // @folder value
    w.U32(0);  // reserved
    w.U32(0);  // @INI file
    w.U32(0);  // @INI section
    w.U32(0);  // @INI key
    // The array has a fixed length whatever the number of pages, so the fields behind it keep
    // their offsets. Three pages fill slots 0 to 2 and the rest become PAGE_END.
    for (uint32_t i = 0; i < kf::LANG_PAGES_SIZE; ++i)
        w.U8(i < l.pages.size() ? l.pages[i] : kf::PAGE_END);  // 255 ends the sequence
    w.Zeros(3);                                                // reserved
    for (int s = 0; s < kf::TEXT_SECTIONS; ++s) w.U32(0);      // @text section[s]

    TextArea texts(w);
    texts.Add(kf::LANG_UNINSTALL_NAME, l.uninstallName);
    texts.Add(kf::LANG_NAME, l.name);
    texts.Add(kf::LANG_DEFAULT_FOLDER, l.defaultFolder);
    texts.Add(kf::LANG_FOLDER_KEY, l.folderKey);
    texts.Add(kf::LANG_FOLDER_VALUE, l.folderValue);
    texts.Add(kf::LANG_INI_FILE, l.iniFile);
    texts.Add(kf::LANG_INI_SECTION, l.iniSection);
    texts.Add(kf::LANG_INI_KEY, l.iniKey);
    for (int s = 0; s < kf::TEXT_SECTIONS; ++s) {
        const std::vector<std::string>& section = l.sections[s];
        if (section.empty()) continue;  // absent: every text of it reads as empty
        w.PatchU32(kf::LANG_SECTIONS + 4 * s, static_cast<uint32_t>(w.Size()));
        w.U16(static_cast<uint16_t>(section.size()));
        // Empty texts are written here too, unlike in TextArea: a text is found by its place in
        // the section, and skipping one would renumber those after it.
        for (const std::string& text : section) w.Text(text);
    }
    return w.Take();
}

// Records follow one another without padding or an offset table. BuildSetup calls PlaceItems
// first, since the data offset, sizes and checksum are copied from the items as they stand.
std::vector<uint8_t> WriteItemList(const std::vector<ItemDef>& items, const std::string& file) {
    ByteWriter w;
    w.U32(static_cast<uint32_t>(items.size()));
    for (const ItemDef& item : items) {
        size_t start = w.Size();
        w.U16(0);  // recordSize, patched below
        w.U16(item.status);
        w.U16(item.menuIconIndex);
        w.U32(item.dataOffset);
        w.U32(item.packedSize);
        w.U32(0);  // pendingTemp: run-time only
        w.U32(item.fileSize);
        w.U32(item.checksum);
        w.U32(item.flags);
        w.U32(item.extraFlags);
        w.U32(item.targetKind);
        w.U16(item.ownerLanguage);
        w.I32(item.ownerIndex);
        // Either flag brings in the whole 20-byte block. The flags written above tell a reader
        // whether it is there, so block and flags must agree.
        if (item.flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE)) {
            w.U32(item.versionMS);
            w.U32(item.versionLS);
            w.U32(0);  // reserved
            w.U32(0);  // reserved
            w.U32(item.languageId);
        }
        if (item.flags & kf::ITEM_HAS_TIMES)
            for (uint64_t t : item.times) w.U64(t);
        // A custom target has one text more than the others. Empty texts are kept, as nothing but
        // their order tells them apart.
        int texts = kf::ITEM_TEXTS + (item.targetKind == kf::TARGET_CUSTOM ? 1 : 0);
        for (int i = 0; i < texts; ++i) w.Text(item.texts[i]);
        size_t size = w.Size() - start;
        // The size includes the size field itself. It is checked before narrowing, because 65536
        // would wrap to 0 in 16 bits.
        if (size > 0xFFFF)
            throw BuildError(file, item.where.line, item.where.field,
                             "the item's record takes " + std::to_string(size) + " bytes; its texts must fit in 65535");
        w.PatchU16(start, static_cast<uint16_t>(size));
    }
    return w.Take();
}

}  // namespace kb
