/*
 * Control lists for pages, header and button bar are computed from a size in pixels and the
 * Metrics of the font. DefaultPageControls sets up a Column and hands it to the function for the
 * page type, which places controls from the top by moving the column's y and others upwards from
 * the bottom edge. ControlOfKind supplies the style of a control and At its identifier and
 * rectangle. The two ends of a page are placed independently, so adding lines at the top eats into
 * the gap between them.
 */
#include "look/default_layout.h"

#include <algorithm>
#include <cstdlib>

#include "kestra_format.h"

namespace kb {

namespace {

using namespace win;

constexpr uint32_t CHILD = WS_CHILD | WS_VISIBLE;

// Takes the control by value, so one prepared ControlDef can serve for several placements. A right
// or bottom edge that falls short of its opposite is pulled up to it: in a very small area a
// control shrinks to nothing instead of getting a negative size.
ControlDef At(ControlDef c, uint16_t id, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    c.id = id;
    c.left = left;
    c.top = top;
    c.right = std::max(left, right);
    c.bottom = std::max(top, bottom);
    return c;
}

// A page body being filled from the top down.
class Column {
public:
    // The side margin is a twentieth of the width within 12 to 24 pixels: 330 gives 16 and a
    // column from 16 to 314, 500 gives 24. right_ is computed from left_, so left_ has to stay
    // declared before it. The Metrics are held by reference and must outlive the column.
    Column(int32_t width, int32_t height, const Metrics& m, int32_t top)
        : m_(m), height_(height), left_(std::clamp(width / 20, 12, 24)), right_(width - left_), y_(top) {}

    int32_t Left() const { return left_; }
    int32_t Right() const { return right_; }
    int32_t Y() const { return y_; }
    int32_t Bottom(int32_t margin) const { return height_ - margin; }
    const Metrics& M() const { return m_; }

    // A text of the given number of lines across the column.
    void Text(std::vector<ControlDef>& out, uint16_t id, int lines, int gap = 6) {
        // The gap goes below the text and is not part of its rectangle; with 16-pixel lines, two
        // lines at y = 12 end at 44 and the next control starts at 50.
        out.push_back(At(ControlOfKind(kf::CONTROL_RICH_TEXT), id, left_, y_, right_, y_ + lines * m_.line));
        y_ += lines * m_.line + gap;
    }
    void Skip(int32_t pixels) { y_ += pixels; }

private:
    const Metrics& m_;
    int32_t height_, left_, right_, y_;
};

ControlDef Radio(bool first) {
    ControlDef c = ControlOfKind(kf::CONTROL_RADIO_BUTTON);
    // WS_GROUP starts a new group for the arrow keys and for automatic unchecking, and the tab
    // stop lets the keyboard enter it. The buttons that follow must go without WS_GROUP, or each
    // would form a group of its own.
    if (first) c.style |= WS_GROUP | WS_TABSTOP;
    return c;
}

void Welcome(Column& c, std::vector<ControlDef>& out) {
    c.Text(out, kf::CID_TEXT, 4, 8);  // the heading, in a larger font: three lines of it in German
    c.Text(out, kf::CID_TEXT + 1, 7);
    c.Text(out, kf::CID_TEXT + 2, 2);
    // The closing text hangs from the bottom edge, whatever height the texts above take up.
    const int32_t bottom = c.Bottom(14);
    out.push_back(At(ControlOfKind(kf::CONTROL_RICH_TEXT), kf::CID_TEXT + 3, c.Left(), bottom - 2 * c.M().line,
                     c.Right(), bottom));
}

// A scrolling text box above a closing text (Information), or above the
// question and the accept and decline buttons (Agreement).
void TextBox(Column& c, std::vector<ControlDef>& out, bool agreement) {
    const Metrics& m = c.M();
    int32_t bottom = c.Bottom(10);
    // Collected from the bottom up, since the scrolling box gets the height that remains. With
    // 16-pixel lines and a page 240 high, decline takes 212 to 230, accept 192 to 210, the
    // question 156 to 188, and the box ends at 150.
    std::vector<ControlDef> below;
    if (agreement) {
        int32_t radio = m.line + 2;
        below.push_back(At(Radio(false), kf::CID_DECLINE, c.Left(), bottom - radio, c.Right(), bottom));
        bottom -= radio + 2;
        below.push_back(At(Radio(true), kf::CID_ACCEPT, c.Left(), bottom - radio, c.Right(), bottom));
        bottom -= radio + 4;
        below.push_back(At(ControlOfKind(kf::CONTROL_RICH_TEXT), kf::CID_TEXT + 1, c.Left(), bottom - 2 * m.line,
                           c.Right(), bottom));
    } else {
        below.push_back(At(ControlOfKind(kf::CONTROL_RICH_TEXT), kf::CID_TEXT + 2, c.Left(), bottom - 2 * m.line,
                           c.Right(), bottom));
    }
    // The last control collected is the topmost one, so its top limits the box in both variants.
    bottom = below.back().top - 6;
    out.push_back(At(ControlOfKind(kf::CONTROL_RICH_TEXT, true), kf::CID_TEXT, c.Left(), c.Y(), c.Right(), bottom));
    // The order matters beyond looks: a Win32 radio group runs on from the button with WS_GROUP in
    // creation order, so accept, which carries it, has to come before decline.
    out.insert(out.end(), below.rbegin(), below.rend());  // top to bottom, accept before decline
}

void Destination(Column& c, std::vector<ControlDef>& out) {
    const Metrics& m = c.M();
    c.Text(out, kf::CID_TEXT, 2);
    c.Text(out, kf::CID_TEXT + 1, 3, 4);  // German and French say it in nearly two full lines
    // The edit box gives up this width plus a gap of 6 pixels, so both fit side by side in the
    // column.
    const int32_t browse = std::max<int32_t>(32, m.button + 8);
    out.push_back(
        At(ControlOfKind(kf::CONTROL_EDIT), kf::CID_FOLDER, c.Left(), c.Y(), c.Right() - browse - 6, c.Y() + m.button));
    out.push_back(At(ControlOfKind(kf::CONTROL_PUSH_BUTTON), kf::CID_BROWSE, c.Right() - browse, c.Y(), c.Right(),
                     c.Y() + m.button));
    c.Skip(m.button + 12);
    c.Text(out, kf::CID_TEXT + 2, 2);
    c.Text(out, kf::CID_TEXT + 3, 2);

    const int32_t label = std::min<int32_t>(180, (c.Right() - c.Left()) / 2);
    // The two space lines are placed from the bottom edge, the lower one first, with 4 pixels
    // between them. Their labels take half the column but at most 180 pixels: a column of 298
    // gives 149.
    const int32_t second = c.Bottom(12) - m.line, first = second - m.line - 4;
    const ControlDef text = ControlOfKind(kf::CONTROL_STATIC);
    out.push_back(At(text, kf::CID_SPACE_NEEDED_LABEL, c.Left(), first, c.Left() + label, first + m.line));
    out.push_back(At(text, kf::CID_SPACE_NEEDED, c.Left() + label + 4, first, c.Right(), first + m.line));
    out.push_back(At(text, kf::CID_SPACE_FREE_LABEL, c.Left(), second, c.Left() + label, second + m.line));
    out.push_back(At(text, kf::CID_SPACE_FREE, c.Left() + label + 4, second, c.Right(), second + m.line));
}

void Ready(Column& c, std::vector<ControlDef>& out) {
    c.Text(out, kf::CID_TEXT, 3, 8);
    c.Text(out, kf::CID_TEXT + 1, 4, 10);  // the destination folder, which may be long
    c.Text(out, kf::CID_TEXT + 2, 3);
    c.Text(out, kf::CID_TEXT + 3, 2);
}

// No 1002 or 1003 here: texts 4 and 5 of the section are the subtitle and
// the text shown while files are downloaded, not texts of their own.
void Progress(Column& c, std::vector<ControlDef>& out) {
    const Metrics& m = c.M();
    c.Text(out, kf::CID_TEXT + 1, 2, 10);
    // A third of the column at most, so that the file name beside the label keeps the larger part.
    const int32_t label = std::min<int32_t>(100, (c.Right() - c.Left()) / 3);
    const ControlDef text = ControlOfKind(kf::CONTROL_STATIC);
    out.push_back(At(text, kf::CID_TEXT, c.Left(), c.Y(), c.Left() + label, c.Y() + m.line));
    out.push_back(At(text, kf::CID_CURRENT_FILE, c.Left() + label + 4, c.Y(), c.Right(), c.Y() + m.line));
    c.Skip(m.line + 8);
    const int32_t bar = std::max<int32_t>(16, m.line + 2), percent = 44;
    out.push_back(At(ControlOfKind(kf::CONTROL_PROGRESS), kf::CID_PROGRESS_BAR, c.Left(), c.Y(),
                     c.Right() - percent - 6, c.Y() + bar));
    ControlDef right = text;
    // Adding the bit is enough because SS_LEFT is 0; another alignment in the base style would
    // have to be cleared first.
    right.style |= SS_RIGHT;
    // Centres the percentage on the bar beside it: an 18-pixel bar and a 16-pixel line put the
    // text 1 pixel lower than the bar.
    int32_t top = c.Y() + (bar - m.line) / 2;
    out.push_back(At(right, kf::CID_PERCENT, c.Right() - percent, top, c.Right(), top + m.line));
}

void Finish(Column& c, std::vector<ControlDef>& out) {
    const Metrics& m = c.M();
    c.Text(out, kf::CID_TEXT, 7, 8);  // heading and success text; on failure the report, grown down to 1002
    c.Text(out, kf::CID_TEXT + 1, 3, 8);
    // Capped at 200 pixels on wide pages, and at the column's width on narrow ones.
    const int32_t documents = std::min<int32_t>(200, c.Right() - c.Left());
    out.push_back(At(ControlOfKind(kf::CONTROL_PUSH_BUTTON), kf::CID_DOCUMENTS, c.Left(), c.Y(), c.Left() + documents,
                     c.Y() + m.button));
    c.Skip(m.button + 8);
    out.push_back(
        At(ControlOfKind(kf::CONTROL_CHECK_BOX), kf::CID_LAUNCH, c.Left(), c.Y(), c.Right(), c.Y() + m.line + 2));
    const int32_t bottom = c.Bottom(14);
    out.push_back(
        At(ControlOfKind(kf::CONTROL_RICH_TEXT), kf::CID_TEXT + 2, c.Left(), bottom - 2 * m.line, c.Right(), bottom));
}

void Language(Column& c, std::vector<ControlDef>& out, int languages) {
    const Metrics& m = c.M();
    c.Text(out, kf::CID_TEXT, 2, 10);
    const int32_t step = m.line + 6;
    // At least one row even when no height is left, as rows is a divisor below. A page 240 high
    // with 16-pixel lines has 178 pixels from y = 54 and a step of 22, which makes 8 rows.
    const int rows = std::max(1, (c.Bottom(8) - c.Y()) / step);
    // Rounded up: 20 languages in 8 rows need (20 + 7) / 8 = 3 columns. No languages give 0
    // columns, which the next line keeps from being a divisor.
    const int columns = (languages + rows - 1) / rows;
    const int32_t width = (c.Right() - c.Left()) / std::max(1, columns);
    for (int i = 0; i < languages; ++i) {
        // Fills a column downwards before starting the next: with 8 rows, language 10 lands in
        // column 1, row 2. The identifiers follow the same index, so the list order is the
        // language order.
        int32_t x = c.Left() + i / rows * width, y = c.Y() + i % rows * step;
        out.push_back(
            At(Radio(i == 0), static_cast<uint16_t>(kf::CID_LANGUAGE_FIRST + i), x, y, x + width - 8, y + m.line + 2));
    }
}

}  // namespace

bool IsStandardPage(int type) {
    // Relies on the page numbers from Welcome to Finish being one unbroken range; the language
    // page lies outside the test and is named separately.
    return (type >= kf::PAGE_WELCOME && type <= kf::PAGE_FINISH) || type == kf::PAGE_LANGUAGE;
}

ControlDef ControlOfKind(uint16_t kind, bool interactive) {
    // Identifier and rectangle keep their zero defaults for the caller to fill in. A kind without
    // a case still gets a visible child window, just without styles of its own.
    ControlDef c;
    c.kind = kind;
    switch (kind) {
    case kf::CONTROL_STATIC: c.style = CHILD | SS_LEFT | SS_NOPREFIX; break;
    case kf::CONTROL_EDIT:
        c.style = CHILD | WS_TABSTOP | ES_AUTOHSCROLL;
        c.exStyle = WS_EX_CLIENTEDGE;
        break;
    case kf::CONTROL_PUSH_BUTTON: c.style = CHILD | WS_TABSTOP | BS_PUSHBUTTON; break;
    case kf::CONTROL_CHECK_BOX: c.style = CHILD | WS_TABSTOP | BS_AUTOCHECKBOX; break;
    case kf::CONTROL_RADIO_BUTTON: c.style = CHILD | BS_AUTORADIOBUTTON; break;
    case kf::CONTROL_GROUP_BOX: c.style = CHILD | BS_GROUPBOX; break;
    case kf::CONTROL_PROGRESS: c.style = CHILD | PBS_SMOOTH; break;
    case kf::CONTROL_RICH_TEXT:
        // Read-only without scroll bars: a label, which the wizard disables
        // unless it holds links. Interactive: a scrolling box to read in.
        c.style = CHILD | ES_MULTILINE | ES_READONLY;
        if (interactive) {
            c.style |= WS_VSCROLL | ES_AUTOVSCROLL | WS_TABSTOP;
            c.exStyle = WS_EX_CLIENTEDGE;
            c.flags = kf::CONTROLF_INTERACTIVE;
        }
        break;
    default: c.style = CHILD; break;
    }
    return c;
}

Metrics::Metrics(const FontDef& font) {
    // A LOGFONT height is negative when it gives the character height and positive for the cell
    // height; the sign is dropped here. The default of -11 gives lines of 16 and buttons of 23
    // pixels, -20 gives 25 and 32.
    int32_t height = std::abs(font.height);
    line = height + 5;
    button = std::max<int32_t>(23, height + 12);
}

std::vector<ControlDef> DefaultPageControls(int type, int32_t width, int32_t height, int languages, const Metrics& m) {
    std::vector<ControlDef> out;
    const bool outer = type == kf::PAGE_WELCOME || type == kf::PAGE_FINISH;
    // The column refers to m without copying it, which holds because it lives no longer than this
    // call.
    Column c(width, height, m, outer ? 16 : 12);
    switch (type) {
    case kf::PAGE_WELCOME: Welcome(c, out); break;
    case kf::PAGE_INFORMATION: TextBox(c, out, false); break;
    case kf::PAGE_AGREEMENT: TextBox(c, out, true); break;
    case kf::PAGE_DESTINATION: Destination(c, out); break;
    case kf::PAGE_READY: Ready(c, out); break;
    case kf::PAGE_PROGRESS: Progress(c, out); break;
    case kf::PAGE_FINISH: Finish(c, out); break;
    case kf::PAGE_LANGUAGE: Language(c, out, languages); break;
    default:
        for (int i = 0; i < 4; ++i) c.Text(out, static_cast<uint16_t>(kf::CID_TEXT + i), 2);
        break;
    }
    return out;
}

std::vector<ControlDef> DefaultHeaderControls(int32_t width, int32_t height, int32_t pictureWidth, bool pictureLeft,
                                              const Metrics& m) {
    // A picture of width 0 takes no room, whichever side is asked for. A picture at the left
    // shifts both texts; one at the right moves their right edge in.
    const int32_t left = pictureLeft && pictureWidth ? pictureWidth + 8 : 0;
    const int32_t right = width - (pictureWidth && !pictureLeft ? pictureWidth + 16 : 20);
    // the title's line, then two tighter lines of subtitle, centred
    const int32_t top = std::clamp((height - m.line - 2 * (m.line - 2) - 4) / 2, 2, 10);
    const int32_t subtitle = top + m.line + 4;
    ControlDef text = ControlOfKind(kf::CONTROL_RICH_TEXT);
    return {At(text, kf::CID_TITLE, left + 20, top, right, subtitle - 2),
            At(text, kf::CID_SUBTITLE, left + 32, subtitle, right, height - 4)};
}

std::vector<ControlDef> DefaultBarControls(int32_t width, int32_t height, const Metrics& m) {
    const int32_t w = 75, h = m.button;
    const int32_t top = std::max(2, (height - h) / 2 + 1);  // below the separator line
    // Worked out from the right edge: a bar 497 wide puts Cancel at 411, Next at 326 and Back at
    // 251. Back and Next touch, while Cancel stands 10 pixels apart.
    const int32_t cancel = width - 11 - w, next = cancel - 10 - w, back = next - w;
    ControlDef button = ControlOfKind(kf::CONTROL_PUSH_BUTTON);
    ControlDef defaultButton = button;
    // Turns the button into the default one, which Enter presses in a dialog; this works as a
    // plain OR because BS_PUSHBUTTON is 0.
    defaultButton.style |= BS_DEFPUSHBUTTON;
    return {At(button, kf::CID_BACK, back, top, back + w, top + h),
            At(defaultButton, kf::CID_NEXT, next, top, next + w, top + h),
            At(button, kf::CID_CANCEL, cancel, top, cancel + w, top + h)};
}

}  // namespace kb
