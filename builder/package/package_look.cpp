// The look of the wizard and the backdrop: [wizard], [pages.NAME] and
// [backdrop], turned into page layouts, the button bar, the picture table
// and the backdrop's pictures and title.
#include <algorithm>
#include <cctype>
#include <map>

#include "look/bitmap.h"
#include "look/catalogue.h"
#include "look/default_art.h"
#include "look/default_layout.h"
#include "package/package_load.h"

namespace kb {

namespace {

using namespace win;

// Turns the wizard, page and backdrop tables into the layouts, controls and pictures the settings
// store. ReadWizardAndLook drives it: sizes and the font are read first, keys are kept as optional
// values, Merge lays them over the defaults of a page type, and MakeLayout turns the result into
// pixels and flags. The layouts share one Pictures table, which is emptied into the settings after
// the last of them. The backdrop follows separately, with its own images. Languages must be
// complete beforehand, as their page sequences and number decide which layouts are built and what
// they hold.
constexpr int32_t DEFAULT_HEADER_HEIGHT = 58;
constexpr int32_t DEFAULT_SIDE_WIDTH = 164;
constexpr int32_t HEADER_PICTURE_MARGIN = 5;  // around the built-in emblem
constexpr int32_t LARGEST_HEADER_PICTURE = 64;
constexpr int32_t COORDINATE_LIMIT = 32767;
constexpr uint32_t WHITE = 0x00FFFFFF, BLACK = 0;

// The default is the built-in picture, so "no picture" is a choice of its own and an empty
// optional around this means the key was not given. path is set for files only.
struct PictureChoice {
    enum class Kind { Builtin, None, File } kind = Kind::Builtin;
    std::filesystem::path path;
    Where where;
};

// Keys that shape one page's layout; [wizard] gives them for every page,
// [pages.NAME] for one page.
struct LookOptions {
    // Optional throughout, so that Merge can tell an absent key from one that repeats a default.
    // After Merge the optional fields hold a value except controls and headerControls, where empty
    // means the default controls.
    std::optional<uint32_t> pageColour, textColour, editColour;
    std::optional<int32_t> headerHeight, sideWidth;
    std::optional<uint32_t> headerColour, headerTextColour, sideColour;
    std::optional<PictureChoice> headerPicture, sidePicture;
    std::optional<bool> headerLine, headerPictureCentred, headerPictureFrame, headerPictureLeft;
    std::optional<bool> sideLine, sidePictureCentred, sidePictureFrame;
    std::optional<std::vector<ControlDef>> controls, headerControls;
    std::vector<ControlDef> addControls;
    Where headerWhere, sideWhere;   // for sizes that do not fit: the key that set them
    Where heightWhere, widthWhere;  // [wizard] only: the wizard's size, for bands of the default size
};

struct NamedBits {
    std::string_view name;
    uint32_t set, clear;
};

constexpr NamedValue CONTROL_KIND_NAMES[] = {
    {"static", kf::CONTROL_STATIC},      {"edit", kf::CONTROL_EDIT},          {"button", kf::CONTROL_PUSH_BUTTON},
    {"checkbox", kf::CONTROL_CHECK_BOX}, {"radio", kf::CONTROL_RADIO_BUTTON}, {"group", kf::CONTROL_GROUP_BOX},
    {"progress", kf::CONTROL_PROGRESS},  {"rich", kf::CONTROL_RICH_TEXT},
};

// Readers test these numbers directly: ReadLook compares with 0 for left, ReadBackdrop with 1 for
// right.
constexpr NamedValue ALIGN_NAMES[] = {{"left", 0}, {"right", 1}};
// These values are ORed into the settings' flags, so the name with 0 stands for no bit and leaves
// what is set.
constexpr NamedValue FIT_NAMES[] = {{"place", 0}, {"stretch", kf::SETTINGS_STRETCH}, {"tile", kf::SETTINGS_TILE}};
constexpr NamedValue HORIZONTAL_NAMES[] = {
    {"left", 0}, {"centre", kf::SETTINGS_CENTRE_H}, {"right", kf::SETTINGS_RIGHT}};
constexpr NamedValue VERTICAL_NAMES[] = {
    {"top", 0}, {"centre", kf::SETTINGS_CENTRE_V}, {"bottom", kf::SETTINGS_BOTTOM}};

// A range test: it relies on the button kinds being numbered from push button to group box, and a
// new kind numbered between them counts as a button.
bool IsButton(uint16_t kind) { return kind >= kf::CONTROL_PUSH_BUTTON && kind <= kf::CONTROL_GROUP_BOX; }
bool IsTextBox(uint16_t kind) { return kind == kf::CONTROL_EDIT || kind == kf::CONTROL_RICH_TEXT; }

// One name of a control's `style` list; an empty result when it applies.
std::string ApplyStyle(ControlDef& c, const std::string& name) {
    // Statics, edit boxes and buttons each have their own alignment bits, so the kind picks one of
    // three. A kind outside these gets the error text instead.
    auto align = [&](uint32_t staticBit, uint32_t editBit, uint32_t buttonBit) {
        if (c.kind == kf::CONTROL_STATIC) c.style |= staticBit;
        else if (IsTextBox(c.kind)) c.style |= editBit;
        else if (IsButton(c.kind)) c.style |= buttonBit;
        else return std::string("applies to texts, edit boxes and buttons");
        return std::string();
    };
    // Names are applied in the order listed to the style the kind starts with, so of "tabstop" and
    // "no-tabstop" the later one wins.
    if (name == "group") c.style |= WS_GROUP;
    else if (name == "tabstop") c.style |= WS_TABSTOP;
    else if (name == "no-tabstop") c.style &= ~WS_TABSTOP;
    else if (name == "border") c.style |= WS_BORDER;
    else if (name == "sunken") c.exStyle |= WS_EX_CLIENTEDGE;
    else if (name == "flat") c.exStyle &= ~WS_EX_CLIENTEDGE;
    else if (name == "vscroll") c.style |= WS_VSCROLL | (IsTextBox(c.kind) ? ES_AUTOVSCROLL : 0);
    else if (name == "hscroll") c.style |= WS_HSCROLL | (IsTextBox(c.kind) ? ES_AUTOHSCROLL : 0);
    else if (name == "disabled") c.style |= WS_DISABLED;
    else if (name == "hidden") c.style &= ~WS_VISIBLE;
    else if (name == "centre") return align(SS_CENTER, ES_CENTER, BS_CENTER);
    else if (name == "right") return align(SS_RIGHT, ES_RIGHT, BS_RIGHT);
    else if (name == "default") {
        if (c.kind != kf::CONTROL_PUSH_BUTTON) return "applies to buttons only";
        c.style |= BS_DEFPUSHBUTTON;
    } else if (name == "multiline") {
        // A multiline edit box wraps its lines only without ES_AUTOHSCROLL. Order matters:
        // "hscroll" after "multiline" sets that bit again; before it, the bit is dropped and just
        // the scroll bar stays.
        if (c.kind == kf::CONTROL_EDIT) c.style = (c.style & ~ES_AUTOHSCROLL) | ES_MULTILINE | ES_AUTOVSCROLL;
        else if (IsButton(c.kind)) c.style |= BS_MULTILINE;
        else return "applies to edit boxes and buttons";
    } else if (name == "readonly" || name == "password") {
        if (c.kind != kf::CONTROL_EDIT) return "applies to edit boxes only";
        c.style |= name == "readonly" ? ES_READONLY : ES_PASSWORD;
    } else {
        // The names are spelled out here, so a style added above needs adding to the message too.
        return "unknown style; expected a number or any of \"group\", \"tabstop\", \"no-tabstop\", \"border\", "
               "\"sunken\", \"flat\", \"vscroll\", \"hscroll\", \"disabled\", \"hidden\", \"centre\", \"right\", "
               "\"default\", \"multiline\", \"readonly\", \"password\"";
    }
    return {};
}

// The kind is settled first because ControlOfKind supplies the control that the other keys then
// change.
ControlDef ReadControl(TomlTable& t) {
    const toml::node* kindNode = t.Get("kind");
    if (!kindNode) t.FailHere("a control needs a kind: " + NameList(CONTROL_KIND_NAMES) + " or a number");
    uint16_t kind = 0;
    if (kindNode->is_integer()) {
        kind = static_cast<uint16_t>(*t.Integer("kind", 0, 0xFFFF));
    } else {
        kind = static_cast<uint16_t>(*t.Named("kind", CONTROL_KIND_NAMES));
    }
    bool interactive = t.Bool("interactive").value_or(false);
    if (interactive && kind != kf::CONTROL_RICH_TEXT) t.Fail("interactive", "only a \"rich\" text can be interactive");
    ControlDef c = ControlOfKind(kind, interactive);
    std::optional<int64_t> id = t.Integer("id", 0, 0xFFFF);
    if (!id) t.FailHere("a control needs an id (1000 to 1003 take the page's texts)");
    c.id = static_cast<uint16_t>(*id);

    const toml::array* rect = t.Array("rect");
    if (!rect) t.FailHere("a control needs rect = [left, top, right, bottom] in pixels");
    int32_t v[4];
    if (rect->size() != 4) t.Fail("rect", "expected four numbers: [left, top, right, bottom]");
    for (size_t i = 0; i < 4; ++i) {
        const toml::node& n = (*rect)[i];
        if (!n.is_integer() || n.as_integer()->get() < -COORDINATE_LIMIT || n.as_integer()->get() > COORDINATE_LIMIT)
            t.Fail("rect", "expected four whole numbers of pixels from -32767 to 32767");
        v[i] = static_cast<int32_t>(n.as_integer()->get());
    }
    // Equal edges pass: [10, 10, 10, 30] is a control of no width.
    if (v[2] < v[0] || v[3] < v[1]) t.Fail("rect", "right must not be left of left, nor bottom above top");
    c.left = v[0];
    c.top = v[1];
    c.right = v[2];
    c.bottom = v[3];

    if (const toml::node* style = t.Get("style")) {
        // A number replaces the whole style, the kind's defaults included, while a list of names
        // adjusts those defaults.
        if (style->is_integer()) {
            c.style = static_cast<uint32_t>(*t.Integer("style", 0, 0xFFFFFFFFLL));
        } else if (auto names = t.Strings("style")) {
            for (const std::string& name : *names) {
                std::string problem = ApplyStyle(c, name);
                if (!problem.empty()) t.Fail("style", "\"" + name + "\": " + problem);
            }
        }
    }
    // Read after the names, so a number here overrides what "sunken" or "flat" did.
    if (auto ex = t.Integer("ex_style", 0, 0xFFFFFFFFLL)) c.exStyle = static_cast<uint32_t>(*ex);
    t.RejectUnknown();
    return c;
}

// An absent key gives nullopt and later the default controls; an empty array gives an empty list
// and so no controls in their place.
std::optional<std::vector<ControlDef>> ReadControls(TomlTable& owner, std::string_view key) {
    const toml::array* array = owner.Array(key);
    if (!array) return std::nullopt;
    std::vector<ControlDef> controls;
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& node = (*array)[i];
        std::string field = owner.FieldOf(key) + "[" + std::to_string(i + 1) + "]";
        if (!node.is_table()) owner.Src().Fail(LineOf(node), field, "expected a table, found " + KindOf(node));
        TomlTable t(*node.as_table(), field, owner.Src());
        controls.push_back(ReadControl(t));
    }
    // Bounds this list alone; MakeLayout tests again once add_controls has been joined on.
    if (controls.size() > 0xFFFF) owner.Fail(key, "more than 65535 controls");
    return controls;
}

// true asks for the built-in picture, which lets one page return to it when [wizard] names a file.
// A file is only noted here; Pictures reads it when a layout with that band uses it.
std::optional<PictureChoice> ReadPicture(TomlTable& t, std::string_view key) {
    const toml::node* node = t.Get(key);
    if (!node) return std::nullopt;
    PictureChoice choice;
    choice.where = t.WhereOf(key);
    if (node->is_boolean()) {
        choice.kind = node->as_boolean()->get() ? PictureChoice::Kind::Builtin : PictureChoice::Kind::None;
        return choice;
    }
    if (!node->is_string()) t.Fail(key, "expected a BMP or PNG file, or false for no picture");
    choice.kind = PictureChoice::Kind::File;
    choice.path = *t.Path(key);
    return choice;
}

// Fills options from one table without judging whether the bands fit, which needs the merged
// result. onePage also reads the two control lists of a page; in [wizard] they stay unread.
void ReadLook(TomlTable& t, LookOptions& look, bool onePage) {
    look.pageColour = ReadColour(t, "page_colour");
    look.textColour = ReadColour(t, "text_colour");
    look.editColour = ReadColour(t, "edit_colour");
    if (auto v = t.Integer("header_height", 0, 1000)) look.headerHeight = static_cast<int32_t>(*v);
    look.headerWhere = t.WhereOf("header_height");
    look.headerColour = ReadColour(t, "header_colour");
    look.headerTextColour = ReadColour(t, "header_text_colour");
    look.headerPicture = ReadPicture(t, "header_picture");
    // The optional stays empty without the key, so a page inherits the side instead of being
    // forced to the right.
    if (auto v = t.Named("header_picture_align", ALIGN_NAMES)) look.headerPictureLeft = *v == 0;
    look.headerPictureCentred = t.Bool("header_picture_centred");
    look.headerPictureFrame = t.Bool("header_picture_frame");
    look.headerLine = t.Bool("header_line");
    if (auto v = t.Integer("side_width", 0, 2000)) look.sideWidth = static_cast<int32_t>(*v);
    look.sideWhere = t.WhereOf("side_width");
    look.sideColour = ReadColour(t, "side_colour");
    look.sidePicture = ReadPicture(t, "side_picture");
    look.sidePictureCentred = t.Bool("side_picture_centred");
    look.sidePictureFrame = t.Bool("side_picture_frame");
    look.sideLine = t.Bool("side_line");
    look.headerControls = ReadControls(t, "header_controls");
    if (onePage) {
        look.controls = ReadControls(t, "controls");
        if (auto extra = ReadControls(t, "add_controls")) look.addControls = *extra;
    }
}

template <typename T>
void Take(std::optional<T>& into, const std::optional<T>& from) {
    // An absent key must not wipe what an earlier layer gave.
    if (from) into = from;
}

// The defaults of a page type, then [wizard], then [pages.NAME].
LookOptions Merge(int type, const LookOptions& wizard, const LookOptions* page) {
    LookOptions l;
    // Welcome and Finish start with a side panel 164 wide and no header, the other pages with a
    // header 58 high and no side panel.
    const bool outer = type == kf::PAGE_WELCOME || type == kf::PAGE_FINISH;
    l.pageColour = outer ? WHITE : SYSTEM_COLOUR;
    l.textColour = outer ? BLACK : SYSTEM_COLOUR;
    l.editColour = SYSTEM_COLOUR;
    l.headerHeight = outer ? 0 : DEFAULT_HEADER_HEIGHT;
    l.headerColour = WHITE;
    l.headerTextColour = BLACK;
    l.headerPicture = PictureChoice{};
    l.headerLine = true;
    l.headerPictureCentred = true;
    l.headerPictureFrame = false;
    l.headerPictureLeft = false;
    l.sideWidth = outer ? DEFAULT_SIDE_WIDTH : 0;
    // A band of the default size has no key of its own, so if it does not fit, the wizard's height
    // or width is named.
    l.headerWhere = wizard.heightWhere;
    l.sideWhere = wizard.widthWhere;
    l.sideColour = SYSTEM_COLOUR;
    l.sidePicture = PictureChoice{};
    l.sideLine = false;
    l.sidePictureCentred = false;
    l.sidePictureFrame = false;
    // Later layers win, so the page comes after the wizard; page is null when the description has
    // no table for it.
    for (const LookOptions* from : {&wizard, page}) {
        if (!from) continue;
        Take(l.pageColour, from->pageColour);
        Take(l.textColour, from->textColour);
        Take(l.editColour, from->editColour);
        Take(l.headerColour, from->headerColour);
        Take(l.headerTextColour, from->headerTextColour);
        Take(l.headerPicture, from->headerPicture);
        Take(l.headerLine, from->headerLine);
        Take(l.headerPictureCentred, from->headerPictureCentred);
        Take(l.headerPictureFrame, from->headerPictureFrame);
        Take(l.headerPictureLeft, from->headerPictureLeft);
        Take(l.sideColour, from->sideColour);
        Take(l.sidePicture, from->sidePicture);
        Take(l.sideLine, from->sideLine);
        Take(l.sidePictureCentred, from->sidePictureCentred);
        Take(l.sidePictureFrame, from->sidePictureFrame);
        Take(l.headerControls, from->headerControls);
        // [wizard] sizes the bands of the pages that have them; a page's own
        // table may add or remove a band
        if (from->headerHeight && (from == page || *l.headerHeight)) {
            // header_height = 80 in [wizard] gives the Ready page 80 but leaves Welcome at 0; a
            // value in Welcome's own table is what gives it a header. The place moves with the
            // value, so an error names the key that won.
            l.headerHeight = from->headerHeight;
            l.headerWhere = from->headerWhere;
        }
        // The same rule from the other side: side_width in [wizard] reaches Welcome and Finish,
        // whose width is not 0.
        if (from->sideWidth && (from == page || *l.sideWidth)) {
            l.sideWidth = from->sideWidth;
            l.sideWhere = from->sideWhere;
        }
    }
    if (page) {
        l.controls = page->controls;
        l.addControls = page->addControls;
    }
    return l;
}

// The picture table being filled: equal pictures share one entry.
class Pictures {
public:
    explicit Pictures(LoadContext& context) : context_(context) {}

    // Returns a number counted from 1, because 0 in a layout means no picture. Equality is that of
    // the bitmap bytes, so a picture already stored as 1 gives 1 again.
    int32_t Add(Picture picture) {
        for (size_t i = 0; i < table_.size(); ++i)
            if (table_[i].dib == picture.dib) return static_cast<int32_t>(i + 1);
        table_.push_back(std::move(picture));
        return static_cast<int32_t>(table_.size());
    }
    // Takes a number from Add, counted from 1; at() throws for 0.
    const Picture& Get(int32_t index) const { return table_.at(index - 1); }
    // A package's file, read once per matte colour.
    Picture FromFile(const PictureChoice& choice, uint32_t matte) {
        // Transparent parts are blended into the matte, so one file gives different pixels on
        // different colours and needs an entry for each.
        auto key = std::make_pair(choice.path.string(), matte);
        auto it = files_.find(key);
        if (it != files_.end()) return it->second;
        std::vector<uint8_t> bytes = ReadBinaryFile(context_.source, choice.path, choice.where);
        try {
            // The right side is evaluated first, so a picture that fails to load leaves no entry
            // in files_.
            return files_[key] = LoadPicture(bytes, matte);
        } catch (const PictureError& e) {
            context_.source.Fail(choice.where.line, choice.where.field, choice.path.string() + ": " + e.what());
        }
    }
    std::vector<std::vector<uint8_t>> Take() {
        std::vector<std::vector<uint8_t>> out;
        // Moves the bitmaps out in table order, so number n is found at position n - 1. The table
        // is spent afterwards.
        for (Picture& p : table_) out.push_back(std::move(p.dib));
        return out;
    }

private:
    LoadContext& context_;
    std::vector<Picture> table_;
    std::map<std::pair<std::string, uint32_t>, Picture> files_;
};

// Cuts the wizard from the outside in. With a wizard of 500 x 360 and a bar of 48, 312 are left
// above the bar: a page with a header of 58 has 500 x 254 for its controls, one with a side panel
// of 164 has 336 x 312. Needs the options from Merge, as it reads them without testing.
LayoutDef MakeLayout(LoadContext& context, int type, const LookOptions& l, Pictures& pictures, uint32_t accent,
                     const Metrics& m) {
    const SettingsDef& s = context.package.settings;
    LayoutDef out;
    out.pageColour = *l.pageColour;
    out.pageTextColour = *l.textColour;
    out.pageEditColour = *l.editColour;
    out.sideWidth = *l.sideWidth;
    out.sideColour = *l.sideColour;
    out.headerHeight = *l.headerHeight;
    out.headerColour = *l.headerColour;
    out.headerTextColour = *l.headerTextColour;
    const int32_t bandHeight = s.wizardHeight - s.barHeight;
    // Equality fails too, so at least one pixel stays for the page.
    if (out.sideWidth >= s.wizardWidth)
        context.source.Fail(l.sideWhere.line, l.sideWhere.field,
                            "the side panel of " + std::to_string(out.sideWidth) +
                                " pixels leaves no room in a wizard " + std::to_string(s.wizardWidth) + " wide");
    if (out.headerHeight >= bandHeight)
        context.source.Fail(
            l.headerWhere.line, l.headerWhere.field,
            "the header of " + std::to_string(out.headerHeight) + " pixels leaves no room above the bar");

    // Stays 0 when there is no picture, and the default header controls are given that width.
    int32_t headerPictureWidth = 0;
    if (out.headerHeight > 0) {
        const PictureChoice& choice = *l.headerPicture;
        // A header of 58 gives 48 pixels, one of 100 gives 90 and is cut to 64, one of 20 gives
        // 10, too small for the built-in picture. A picture from a file is not measured against
        // this.
        int32_t size = std::min(out.headerHeight - 2 * HEADER_PICTURE_MARGIN, LARGEST_HEADER_PICTURE);
        if (choice.kind == PictureChoice::Kind::File)
            out.headerPicture = pictures.Add(pictures.FromFile(choice, MatteOf(out.headerColour)));
        else if (choice.kind == PictureChoice::Kind::Builtin && size >= 16)
            out.headerPicture = pictures.Add(HeaderPicture(size, accent, MatteOf(out.headerColour)));
        if (out.headerPicture) headerPictureWidth = static_cast<int32_t>(pictures.Get(out.headerPicture).width);
        // Header flags are set inside this block, so a page without a header carries none of them,
        // whatever [wizard] asks for.
        if (*l.headerLine) out.flags |= kf::LAYOUTF_HEADER_LINE;
        if (*l.headerPictureCentred) out.flags |= kf::LAYOUTF_HEADER_PICTURE_MIDDLE;
        if (*l.headerPictureFrame) out.flags |= kf::LAYOUTF_HEADER_PICTURE_FRAME;
        if (!*l.headerPictureLeft) out.flags |= kf::LAYOUTF_HEADER_PICTURE_RIGHT;
        const int32_t width = s.wizardWidth - out.sideWidth;
        if (l.headerControls) {
            out.header = *l.headerControls;
        } else {
            out.header = DefaultHeaderControls(width, out.headerHeight, headerPictureWidth, *l.headerPictureLeft, m);
        }
    }
    if (out.sideWidth > 0) {
        // The built-in side picture is drawn for the full height above the bar; a file is blended
        // over the panel's colour.
        const PictureChoice& choice = *l.sidePicture;
        if (choice.kind == PictureChoice::Kind::File)
            out.sidePicture = pictures.Add(pictures.FromFile(choice, MatteOf(out.sideColour)));
        else if (choice.kind == PictureChoice::Kind::Builtin)
            out.sidePicture = pictures.Add(SidePicture(out.sideWidth, bandHeight, accent));
        if (*l.sideLine) out.flags |= kf::LAYOUTF_SIDE_LINE;
        if (*l.sidePictureCentred) out.flags |= kf::LAYOUTF_SIDE_PICTURE_CENTRED;
        if (*l.sidePictureFrame) out.flags |= kf::LAYOUTF_SIDE_PICTURE_FRAME;
    }
    const int languages = static_cast<int>(context.package.languages.size());
    out.page = l.controls ? *l.controls
                          : DefaultPageControls(type, s.wizardWidth - out.sideWidth, bandHeight - out.headerHeight,
                                                languages, m);
    out.page.insert(out.page.end(), l.addControls.begin(), l.addControls.end());
    if (out.page.size() > 0xFFFF || out.header.size() > 0xFFFF) context.source.Fail(0, "pages", "too many controls");
    return out;
}

// What the page procedures look for in a layout a package wrote itself:
// missing controls and controls of another kind are worth a warning.
void CheckPageControls(LoadContext& context, int type, const LayoutDef& layout, const Where& where) {
    const Package& p = context.package;
    auto find = [&](uint16_t id) -> const ControlDef* {
        for (const ControlDef& c : layout.page)
            if (c.id == id) return &c;
        return nullptr;
    };
    // One layout serves all the languages, so a button counts as required as soon as one language
    // has its flag.
    uint8_t anyFlags = 0;
    for (const LanguageDef& l : p.languages) anyFlags |= l.flags;
    struct Need {
        uint16_t id;
        uint16_t kind;  // 0: any text (static or rich)
        bool required;
        const char* what;
    };
    std::vector<Need> needs;
    // These four fill entries 0 to 3, which the agreement case below overwrites in part, so the
    // loop has to run before the switch. They are optional: just a wrong kind is reported.
    for (uint16_t id = kf::CID_TEXT; id < kf::CID_TEXT + 4; ++id) needs.push_back({id, 0, false, "a page text"});
    switch (type) {
    case kf::PAGE_AGREEMENT:
        // Replaced rather than appended, so the Agreement page is not also asked for texts in
        // those two places.
        needs[2] = {kf::CID_ACCEPT, kf::CONTROL_RADIO_BUTTON, true, "the accept button"};
        needs[3] = {kf::CID_DECLINE, kf::CONTROL_RADIO_BUTTON, true, "the decline button"};
        break;
    case kf::PAGE_DESTINATION:
        needs.push_back({kf::CID_FOLDER, kf::CONTROL_EDIT, true, "the folder box"});
        needs.push_back({kf::CID_BROWSE, kf::CONTROL_PUSH_BUTTON, false, "the browse button"});
        for (uint16_t id :
             {kf::CID_SPACE_NEEDED, kf::CID_SPACE_NEEDED_LABEL, kf::CID_SPACE_FREE_LABEL, kf::CID_SPACE_FREE})
            needs.push_back({id, 0, false, "a disk space text"});
        break;
    case kf::PAGE_PROGRESS:
        needs.push_back({kf::CID_PROGRESS_BAR, kf::CONTROL_PROGRESS, false, "the progress bar"});
        needs.push_back({kf::CID_CURRENT_FILE, 0, false, "the current file"});
        needs.push_back({kf::CID_PERCENT, 0, false, "the percentage"});
        break;
    case kf::PAGE_FINISH:
        needs.push_back({kf::CID_DOCUMENTS, kf::CONTROL_PUSH_BUTTON, (anyFlags & kf::LANGF_DOCUMENT_BUTTON) != 0,
                         "the documents button"});
        needs.push_back({kf::CID_LAUNCH, kf::CONTROL_CHECK_BOX, (anyFlags & kf::LANGF_LAUNCH_CHECKBOX) != 0,
                         "the launch check box"});
        break;
    case kf::PAGE_LANGUAGE:
        // Ids run on from the first button: with three languages, CID_LANGUAGE_FIRST to
        // CID_LANGUAGE_FIRST + 2 must exist.
        for (size_t i = 0; i < p.languages.size(); ++i)
            needs.push_back({static_cast<uint16_t>(kf::CID_LANGUAGE_FIRST + i), kf::CONTROL_RADIO_BUTTON, true,
                             "a language button"});
        break;
    default: break;
    }
    std::string name(NameOf(PAGE_TYPE_NAMES, static_cast<uint32_t>(type)));
    for (const Need& n : needs) {
        const ControlDef* c = find(n.id);
        if (!c) {
            if (n.required)
                context.package.warnings.push_back(
                    {where, "the " + name + " page has no control " + std::to_string(n.id) + " (" + n.what + ")"});
            continue;
        }
        bool text = c->kind == kf::CONTROL_STATIC || c->kind == kf::CONTROL_RICH_TEXT;
        // Kind 0 accepts static and rich texts, another number has to match exactly.
        if (n.kind ? c->kind == n.kind : text) continue;
        std::string kind(NameOf(CONTROL_KIND_NAMES, c->kind));
        if (kind.empty()) kind = "of kind " + std::to_string(c->kind);
        context.package.warnings.push_back({where, "control " + std::to_string(n.id) + " of the " + name + " page is " +
                                                       kind + ", but the page uses it as " + n.what});
    }
}

// The mere presence of the table switches the backdrop on. The colour has to be read before the
// images, which need it as their matte.
void ReadBackdrop(LoadContext& context, const toml::table& raw) {
    TomlTable table(raw, "backdrop", context.source);
    SettingsDef& s = context.package.settings;
    BackdropDef& b = context.package.backdrop;
    s.flags |= kf::SETTINGS_BACKDROP;
    if (auto v = ReadColour(table, "colour")) s.backdropColour = *v;
    if (auto v = ReadColour(table, "gradient_to")) {
        s.gradientBottom = *v;
        s.flags |= kf::SETTINGS_GRADIENT;
    }
    if (table.Bool("maximised").value_or(false)) s.flags |= kf::SETTINGS_MAXIMISED;
    if (table.Bool("caption").value_or(false)) s.flags |= kf::SETTINGS_CAPTION;
    s.flags |= table.Named("fit", FIT_NAMES).value_or(0);
    s.flags |= table.Named("horizontal", HORIZONTAL_NAMES).value_or(0);
    s.flags |= table.Named("vertical", VERTICAL_NAMES).value_or(0);

    // Images are blended over the backdrop's colour where they are transparent.
    const uint32_t matte = MatteOf(s.backdropColour);
    auto addImage = [&](const std::filesystem::path& path, const Where& where,
                        std::optional<std::pair<uint32_t, uint32_t>> screen) {
        std::vector<uint8_t> bytes = ReadBinaryFile(context.source, path, where);
        Picture picture;
        try {
            picture = LoadPicture(bytes, matte);
        } catch (const PictureError& e) {
            context.source.Fail(where.line, where.field, path.string() + ": " + e.what());
        }
        // Without a screen the picture's own size is used: a 1920 x 1080 picture is then for
        // screens of that size.
        auto [w, h] = screen.value_or(std::make_pair(picture.width, picture.height));
        // Also catches image against an entry of images, since both go through here.
        for (const BackdropDef::Image& other : b.images)
            if (other.screenWidth == w && other.screenHeight == h)
                context.source.Fail(where.line, where.field,
                                    "a second image for screens of " + std::to_string(w) + " x " + std::to_string(h));
        // Kept as a bitmap file of its own, outside the table of shared pictures.
        b.images.push_back({w, h, BitmapFile(picture), where});
    };
    if (auto path = table.Path("image")) addImage(*path, table.WhereOf("image"), std::nullopt);
    if (const toml::array* images = table.Array("images")) {
        for (size_t i = 0; i < images->size(); ++i) {
            const toml::node& node = (*images)[i];
            std::string field = table.FieldOf("images") + "[" + std::to_string(i + 1) + "]";
            if (!node.is_table())
                context.source.Fail(LineOf(node), field, "expected { file = \"...\", screen = [width, height] }");
            TomlTable t(*node.as_table(), field, context.source);
            std::optional<std::filesystem::path> path = t.Path("file");
            if (!path) t.FailHere("an image needs its file");
            std::optional<std::pair<uint32_t, uint32_t>> screen;
            if (const toml::array* size = t.Array("screen")) {
                // The length is tested first, so the entries exist when they are read. Both must
                // lie in 1 to 65535 as 64-bit numbers before they are narrowed.
                if (size->size() != 2 || !(*size)[0].is_integer() || !(*size)[1].is_integer() ||
                    (*size)[0].as_integer()->get() < 1 || (*size)[1].as_integer()->get() < 1 ||
                    (*size)[0].as_integer()->get() > 65535 || (*size)[1].as_integer()->get() > 65535)
                    t.Fail("screen", "expected the screen size it is meant for: [width, height] in pixels");
                screen = std::make_pair(static_cast<uint32_t>((*size)[0].as_integer()->get()),
                                        static_cast<uint32_t>((*size)[1].as_integer()->get()));
            }
            addImage(*path, t.WhereOf("file"), screen);
            t.RejectUnknown();
        }
    }

    if (auto title = table.String("title")) {
        // Unlike in SubstituteApp, percent signs of the name are left single. Searching on behind
        // the inserted name keeps a name with the placeholder in it from being expanded again.
        std::string text = *title;
        for (size_t at = text.find(APP_PLACEHOLDER); at != std::string::npos;
             at = text.find(APP_PLACEHOLDER, at + context.package.name.size()))
            text.replace(at, APP_PLACEHOLDER.size(), context.package.name);
        std::string crlf;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf += '\r';
            crlf += text[i];
        }
        // There is one title for all languages, so it is written in the code page of the first,
        // which must exist.
        b.title = context.Ansi(0, crlf, table.WhereOf("title"));
    }
    if (const toml::table* fontRaw = table.Table("title_font")) {
        TomlTable font(*fontRaw, table.FieldOf("title_font"), context.source);
        ReadFont(context, font, b.titleFont);
    }
    if (auto v = ReadColour(table, "title_colour")) b.titleColour = *v;
    if (auto v = ReadColour(table, "title_shadow")) b.titleShadow = *v;
    if (auto v = table.Named("title_align", ALIGN_NAMES)) b.titleRight = *v == 1;
    // Has to follow the title: its details without one, or with an empty one, fail instead of
    // being ignored.
    if (b.title.empty())
        for (std::string_view key : {"title_font", "title_colour", "title_shadow", "title_align"})
            if (table.Has(key)) table.Fail(key, "there is no title to draw: give the backdrop a title");
    table.RejectUnknown();
}

}  // namespace

// "#RRGGBB", "default" (all bits set) or a COLORREF number.
std::optional<uint32_t> ReadColour(TomlTable& table, std::string_view key) {
    const toml::node* node = table.Get(key);
    if (!node) return std::nullopt;
    if (node->is_integer()) {
        int64_t v = node->as_integer()->get();
        if (v < 0 || v > 0xFFFFFFFFLL) table.Fail(key, "a colour number must fit in 32 bits");
        return static_cast<uint32_t>(v);
    }
    if (node->is_string()) {
        const std::string& s = node->as_string()->get();
        if (s == "default") return SYSTEM_COLOUR;
        // Exactly six hex digits, so "#FFF" fails and stoul below can neither throw nor stop
        // early.
        if (s.size() == 7 && s[0] == '#' &&
            std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            // "#FF8000" reads as 0xFF8000 and leaves as 0x0080FF: the red and blue bytes change
            // places, green stays.
            uint32_t rgb = static_cast<uint32_t>(std::stoul(s.substr(1), nullptr, 16));
            // COLORREF keeps red in the low byte
            return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
        }
    }
    table.Fail(key, "expected a colour: \"#RRGGBB\", \"default\" or a COLORREF number");
}

// Keys that are absent leave out as it was. A size in points becomes pixels with 36 added for
// rounding: 9 gives (864 + 36) / 72 = 12, stored as -12; 8 gives 11.
void ReadFont(LoadContext& context, TomlTable& font, FontDef& out) {
    if (auto face = font.String("name")) {
        std::string ansi = context.Ansi(0, *face, font.WhereOf("name"));
        // Counted after conversion to the first language's code page. A LOGFONT's face name has
        // room for 32 with the terminator.
        if (ansi.empty() || ansi.size() > 31) font.Fail("name", "a font name has 1 to 31 bytes");
        out.face = ansi;
    }
    // LOGFONT height: minus the character height in pixels at 96 dots per inch
    if (auto size = font.Integer("size", 1, 200)) out.height = -static_cast<int32_t>((*size * 96 + 36) / 72);
    if (auto bold = font.Bool("bold")) out.weight = *bold ? 700 : 400;
    if (auto italic = font.Bool("italic")) out.italic = *italic;
    if (auto charset = font.Integer("charset", 0, 255)) out.charset = static_cast<uint8_t>(*charset);
    font.RejectUnknown();
}

void ReadWizardAndLook(LoadContext& context, TomlTable& root) {
    SettingsDef& s = context.package.settings;
    LookOptions wizard;
    std::optional<std::vector<ControlDef>> barControls;
    uint32_t accent = DEFAULT_ACCENT;
    if (const toml::table* raw = root.Table("wizard")) {
        TomlTable table(*raw, "wizard", context.source);
        if (auto v = table.Integer("width", 200, 4000)) s.wizardWidth = static_cast<int32_t>(*v);
        if (auto v = table.Integer("height", 150, 3000)) s.wizardHeight = static_cast<int32_t>(*v);
        if (auto v = table.Integer("bar_height", 0, 1000)) s.barHeight = static_cast<int32_t>(*v);
        // Tested after all three sizes are read, so it also catches a height too small for the
        // default bar.
        if (s.barHeight >= s.wizardHeight) table.Fail("bar_height", "the button bar must leave room for the pages");
        if (auto v = ReadColour(table, "bar_colour")) s.barColour = *v;
        // false clears the bit, as the settings may start with it set; an absent key changes
        // nothing.
        if (auto v = table.Bool("separator"))
            s.flags2 = *v ? s.flags2 | kf::SETTINGS2_SEPARATOR : s.flags2 & ~kf::SETTINGS2_SEPARATOR;
        if (auto v = table.Bool("themed_controls"))
            s.flags2 = *v ? s.flags2 | kf::SETTINGS2_THEMED_CONTROLS : s.flags2 & ~kf::SETTINGS2_THEMED_CONTROLS;
        if (const toml::table* fontRaw = table.Table("font")) {
            TomlTable font(*fontRaw, "wizard.font", context.source);
            ReadFont(context, font, s.font);
        }
        if (auto v = ReadColour(table, "accent_colour")) {
            // The built-in pictures are drawn from this colour, and the system's is no fixed one.
            if (*v == SYSTEM_COLOUR) table.Fail("accent_colour", "the pictures need a colour of their own");
            accent = MatteOf(*v);
        }
        barControls = ReadControls(table, "bar_controls");
        ReadLook(table, wizard, false);
        // Where a default header that does not fit will be reported: at the bar's height if that
        // was given, as it takes from the same space, else at the wizard's height.
        wizard.heightWhere = table.WhereOf(table.Has("bar_height") ? "bar_height" : "height");
        wizard.widthWhere = table.WhereOf("width");
        table.RejectUnknown();
    }

    // Keyed by page type, so a page named once by name and once by number is noticed as given
    // twice.
    std::map<int, LookOptions> pages;
    std::map<int, Where> pageWhere;
    if (const toml::table* raw = root.Table("pages")) {
        for (auto&& [key, node] : *raw) {
            std::string field = "pages." + std::string(key.str());
            int line = static_cast<int>(key.source().begin.line);
            // A name is tried first, then one or two digits. The length and digit tests keep stoi
            // from throwing; a number such as 99 gets through them and falls to the range check.
            std::optional<uint32_t> type = ValueOf(PAGE_TYPE_NAMES, key.str());
            if (!type && !key.str().empty() && key.str().size() <= 2 &&
                std::all_of(key.str().begin(), key.str().end(),
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                type = static_cast<uint32_t>(std::stoi(std::string(key.str())));
            if (!type || *type >= static_cast<uint32_t>(kf::PAGE_TYPES))
                context.source.Fail(
                    line, field, "unknown page; expected a page type 0 to 12 or one of " + NameList(PAGE_TYPE_NAMES));
            if (!node.is_table()) context.source.Fail(line, field, "expected a table, found " + KindOf(node));
            if (pages.count(static_cast<int>(*type))) context.source.Fail(line, field, "the page is given twice");
            TomlTable table(*node.as_table(), field, context.source);
            ReadLook(table, pages[static_cast<int>(*type)], true);
            table.RejectUnknown();
            pageWhere[static_cast<int>(*type)] = {line, field};
        }
    }

    // Every page that has a procedure gets a layout, so that any of them can
    // be previewed; other types only when a sequence or [pages] names them.
    std::vector<bool> wanted(kf::PAGE_TYPES, false);
    for (int t = 0; t < kf::PAGE_TYPES; ++t) wanted[t] = IsStandardPage(t) || pages.count(t);
    for (const LanguageDef& l : context.package.languages)
        for (uint8_t t : l.pages) wanted[t] = true;

    // Needs the final font, so it is made after the wizard table is read.
    Metrics m(s.font);
    // One table for all layouts, so pages with the same built-in picture share its entry.
    Pictures pictures(context);
    for (int t = 0; t < kf::PAGE_TYPES; ++t) {
        if (!wanted[t]) continue;
        auto own = pages.find(t);
        LookOptions look = Merge(t, wizard, own == pages.end() ? nullptr : &own->second);
        s.layouts[t] = MakeLayout(context, t, look, pictures, accent, m);
        // Default controls are not checked; this runs when the page brings controls of its own. It
        // sees the finished layout, so controls from both lists count.
        if (own != pages.end() && (own->second.controls || !own->second.addControls.empty()))
            CheckPageControls(context, t, *s.layouts[t], pageWhere[t]);
    }
    // An empty bar_controls list still counts as given and leaves the bar without controls.
    s.barControls = barControls ? *barControls : DefaultBarControls(s.wizardWidth, s.barHeight, m);
    // Has to wait for the last layout: Take empties the table that Add and Get work on.
    s.pictures = pictures.Take();

    if (const toml::table* raw = root.Table("backdrop")) ReadBackdrop(context, *raw);
}

}  // namespace kb
