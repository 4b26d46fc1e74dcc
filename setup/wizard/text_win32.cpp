// Wizard texts into controls: markup removed everywhere, applied as
// character formatting in rich text controls, links remembered per control
// and opened when clicked.
#include "base/windows_calls.h"
#include <richedit.h>

#include "base/state.h"
#include "setupdata/loader.h"
#include "engine/variables.h"
#include "integration/integration.h"
#include "wizard/markup.h"
#include "wizard/wizard.h"

namespace {

// Limits the number of controls, not of links: each entry holds one control's whole list.
constexpr int LINK_TABLE_SIZE = 50;
constexpr uint32_t LINK_TARGET_SIZE = 500;

// A null control marks a free entry. The entry owns links, a run of records made of a 4-byte
// position and a zero-terminated target padded to 4 bytes, ended by the position 0xFFFFFFFF.
struct LinkEntry {
    HWND control;
    uint8_t* links;
};
LinkEntry* g_linkTable;  // LINK_TABLE_SIZE entries once used

bool IsRichText(HWND control) {
    char cls[32];
    if (!GetClassNameA(control, cls, sizeof cls)) return false;
    return SameTextNoCase(cls, "RichEdit20A") || SameTextNoCase(cls, "RICHEDIT");
}

bool IsRichTextSender(HWND control) {
    char cls[32];
    if (!GetClassNameA(control, cls, sizeof cls)) return false;
    // Cuts the class name to the length of "RichEdit", so "RichEdit20A" and other versions match;
    // a shorter name ends earlier and is unaffected.
    cls[8] = 0;
    return SameTextNoCase(cls, "RichEdit");
}

// Takes ownership of links.
void RegisterLinks(HWND control, uint8_t* links) {
    if (!g_linkTable) g_linkTable = static_cast<LinkEntry*>(MemAllocZero(LINK_TABLE_SIZE * sizeof(LinkEntry)));
    if (!g_linkTable) {
        MemFree(&links);
        return;
    }
    LinkEntry* free = nullptr;
    for (int i = 0; i < LINK_TABLE_SIZE; ++i) {
        if (g_linkTable[i].control == control) {
            MemFree(&g_linkTable[i].links);
            g_linkTable[i].links = links;
            return;
        }
        // Only remembered here: the free entry is used once the whole table shows no entry for
        // this control, so a control never gets two.
        if (!free && !g_linkTable[i].control) free = &g_linkTable[i];
    }
    if (!free) {  // a full table keeps the links it has
        MemFree(&links);
        return;
    }
    free->control = control;
    free->links = links;
}

const char* FindLink(HWND control, uint32_t position) {
    if (!g_linkTable) return nullptr;
    for (int i = 0; i < LINK_TABLE_SIZE; ++i)
        if (g_linkTable[i].control == control) return FindLinkIn(g_linkTable[i].links, position);
    return nullptr;
}

// Picks the colour by the panel the control sits on; -1 means that no colour is to be applied.
COLORREF DefaultColour(HWND control) {
    const uint8_t* layout = LayoutOf(g_wizard.currentPageType);
    if (!layout) return static_cast<COLORREF>(-1);
    HWND parent = GetParent(control);
    if (parent && parent == g_wizard.header) return kf::LoadU32(layout + kf::LAYOUT_HEADER_TEXT_COLOUR);
    if (parent && parent == g_wizard.page) return kf::LoadU32(layout + kf::LAYOUT_PAGE_TEXT_COLOUR);
    return static_cast<COLORREF>(-1);
}

void Select(HWND control, LONG from, LONG to) {
    CHARRANGE range = {from, to};
    SendMessageA(control, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// EM_SETCHARFORMAT works on the selection here, so the run is selected first and stays selected;
// SetFormattedText drops the selection after the last run.
void ApplyFormat(HWND control, const char* text, const MarkupRun& run) {
    // Rich edit 2.0 counts a CR LF pair as one character: without the
    // translation, formatting after a line break would land late.
    LONG from = static_cast<LONG>(g_setup.richEdit20 ? CollapsedPosition(text, run.start) : run.start);
    LONG to = static_cast<LONG>(g_setup.richEdit20 ? CollapsedPosition(text, run.end) : run.end);
    Select(control, from, to);
    const TagFormat& f = FormatOfTag(run.tag);
    CHARFORMATA format;
    ZeroMemory(&format, sizeof format);
    format.cbSize = sizeof format;
    format.dwMask = f.mask;
    // A tag changes one kind of property: colour, size or effects. Heights are in twips, a
    // twentieth of a point, so size 12 becomes 240.
    if (f.mask == CFM_COLOR) format.crTextColor = f.colour;
    else if (f.mask == CFM_SIZE) format.yHeight = static_cast<LONG>(run.fontSize * 20);
    else format.dwEffects = f.effects;
    SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
}

void OpenLink(HWND control, const ENLINK* link) {
    char* target = static_cast<char*>(MemAllocZero(LINK_TARGET_SIZE));
    if (!target) return;
    // The start of the clicked range is the key, which is why SetFormattedText stores the keys as
    // control positions.
    const char* known = FindLink(control, static_cast<uint32_t>(link->chrg.cpMin));
    bool have = false;
    if (known) {
        ExpandVariables(target, known, LINK_TARGET_SIZE);
        have = true;
    } else if (link->chrg.cpMax > link->chrg.cpMin) {
        LONG n = link->chrg.cpMax - link->chrg.cpMin;
        // Leaves room for the terminating zero: a range of 600 characters is cut to 499.
        if (n > static_cast<LONG>(LINK_TARGET_SIZE) - 1) n = LINK_TARGET_SIZE - 1;
        TEXTRANGEA range = {{link->chrg.cpMin, link->chrg.cpMin + n}, target};
        have = SendMessageA(control, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&range)) > 0;
    }
    if (have) {
        size_t length = TextLength(target);
        // The last four characters serve as the hint if they start with a dot: "readme.txt" gives
        // ".txt", while "page.html" has an 'h' there and gets ".htm". The hint may point into
        // target, so target is freed only after the call.
        const char* hint = length >= 4 && target[length - 4] == '.' ? target + length - 4 : ".htm";
        OpenDocument(target, hint);
    }
    MemFree(&target);
}

}  // namespace

void ClearLinkTable() {
    if (!g_linkTable) return;
    for (int i = 0; i < LINK_TABLE_SIZE; ++i) MemFree(&g_linkTable[i].links);
    MemFree(&g_linkTable);
}

void SetFormattedText(HWND control, const char* text) {
    if (!control) return;
    Markup m;
    if (!ParseMarkup(text, &m)) return;
    SetWindowTextA(control, m.text);
    if (IsRichText(control)) {
        COLORREF colour = DefaultColour(control);
        if (m.runCount > 0 || colour != static_cast<COLORREF>(-1)) {
            LRESULT mask = SendMessageA(control, EM_GETEVENTMASK, 0, 0);
            // Each Select below would otherwise raise EN_SELCHANGE, and HandleTextNotify would
            // answer by moving the selection before the format reaches it.
            if (mask & ENM_SELCHANGE) SendMessageA(control, EM_SETEVENTMASK, 0, mask & ~ENM_SELCHANGE);
            if (colour != static_cast<COLORREF>(-1)) {
                // The default colour covers the whole text and must come before the runs, or it
                // would overwrite the colours of their tags.
                Select(control, 0, 0x7FFFFFFF);
                CHARFORMATA format;
                ZeroMemory(&format, sizeof format);
                format.cbSize = sizeof format;
                format.dwMask = CFM_COLOR;
                format.crTextColor = colour;
                SendMessageA(control, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
            }
            for (uint32_t i = 0; i < m.runCount; ++i) ApplyFormat(control, m.text, m.runs[i]);
            if (mask & ENM_SELCHANGE) SendMessageA(control, EM_SETEVENTMASK, 0, mask);
            Select(control, -1, 0);
        }
        LONG style = GetWindowLongA(control, GWL_STYLE);
        if (m.linkCount == 0) {
            // Read-only text without links or scrolling needs no input, so the control is
            // disabled.
            if ((style & ES_READONLY) && !(style & (WS_VSCROLL | WS_HSCROLL | ES_AUTOVSCROLL | ES_AUTOHSCROLL)))
                EnableWindow(control, FALSE);
        } else {
            if (g_setup.richEdit20) {  // keys are control positions there
                for (uint8_t* at = m.links; kf::LoadU32(at) != 0xFFFFFFFF;) {
                    kf::StoreU32(at, CollapsedPosition(m.text, kf::LoadU32(at)));
                    // Steps over the position and the target with its zero, rounded up to 4 bytes:
                    // a target of 5 characters takes 8, so the step is 12.
                    at += 4 + (TextLength(reinterpret_cast<char*>(at + 4)) + 4) / 4 * 4;
                }
            }
            RegisterLinks(control, m.links);
            // The table has taken the list over, or freed it when it had no room; FreeMarkup must
            // not free it again.
            m.links = nullptr;
            // An earlier text without links may have disabled the control, and a disabled one gets
            // no clicks.
            EnableWindow(control, TRUE);
        }
    }
    FreeMarkup(&m);
}

void SetItemFormattedText(HWND dialog, int id, const char* text) {
    // An id the dialog lacks gives a null control, which SetFormattedText ignores.
    if (dialog) SetFormattedText(GetDlgItem(dialog, id), text);
}

void HandleTextNotify(LPARAM lParam) {
    const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || !IsRichTextSender(header->hwndFrom)) return;
    if (header->code == EN_SELCHANGE) {
        // Undoes what the user selects, so the text behaves like a label.
        Select(header->hwndFrom, -1, 0);
        SendMessageA(header->hwndFrom, EM_HIDESELECTION, TRUE, 0);
    } else if (header->code == EN_LINK) {
        const ENLINK* link = reinterpret_cast<const ENLINK*>(lParam);
        // EN_LINK also reports other mouse messages over a link; acting on the button's release
        // alone opens it once per click.
        if (link->msg == WM_LBUTTONUP) OpenLink(header->hwndFrom, link);
    }
}
