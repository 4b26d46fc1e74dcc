// Scanning the wizard's text markup into tag-free text, runs and links.
#include "wizard/markup.h"

#include "kestra_format.h"
#include "base/fileio.h"

namespace {

// One pass over the input copies ordinary characters into the output text and drops recognised
// tags, noting in Scan where each open tag began. A closing tag turns that note into a run and,
// for a link with a target, an entry in the link list. ParseMarkup sizes its three buffers from
// the input beforehand, so the helpers append without checking capacity. FindLinkIn later walks
// the list up to its end key, and FormatOfTag gives the character format for a run's tag.
constexpr uint32_t CFM_BOLD = 0x1, CFM_ITALIC = 0x2, CFM_UNDERLINE = 0x4, CFM_STRIKEOUT = 0x8;
constexpr uint32_t CFM_LINK = 0x20, CFM_COLOR = 0x40000000, CFM_SIZE = 0x80000000;
constexpr uint32_t NO_LINK_KEY = 0xFFFFFFFF;

struct TagForms {
    const char* open;
    const char* close;
    TagFormat format;
};

// Indexed by MarkupTag, so the rows must follow the enum's order. The forms must be lower case
// because Matches folds the text's letters but not the form's.
const TagForms kTags[MARKUP_TAGS] = {
    {"<b>", "</b>", {CFM_BOLD, CFM_BOLD, 0}},           {"<i>", "</i>", {CFM_ITALIC, CFM_ITALIC, 0}},
    {"<u>", "</u>", {CFM_UNDERLINE, CFM_UNDERLINE, 0}}, {"<s>", "</s>", {CFM_STRIKEOUT, CFM_STRIKEOUT, 0}},
    {"<link=", "</link>", {CFM_LINK, CFM_LINK, 0}},     {"<fontsize=", "</font>", {CFM_SIZE, 0, 0}},
    {"<black>", "</black>", {CFM_COLOR, 0, 0x000000}},  {"<white>", "</white>", {CFM_COLOR, 0, 0xFFFFFF}},
    {"<red>", "</red>", {CFM_COLOR, 0, 0x0000FF}},      {"<green>", "</green>", {CFM_COLOR, 0, 0x00FF00}},
    {"<blue>", "</blue>", {CFM_COLOR, 0, 0xFF0000}},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Length of form when text starts with it (case-insensitive), else 0.
size_t Matches(const char* text, const char* form) {
    size_t n = 0;
    // The terminator of text differs from each form character, so a short text ends the comparison
    // there.
    for (; form[n]; ++n)
        if (Lower(text[n]) != form[n]) return 0;
    return n;
}

// Each tag has its own open flag and start, so tags may overlap: "<b>x<i>y</b>z</i>" gives bold 0
// to 2 and italic 1 to 3.
struct Scan {
    Markup* out;
    uint32_t outLength;
    bool open[MARKUP_TAGS];
    uint32_t start[MARKUP_TAGS];
    uint32_t fontSize;
    const char* linkTarget;  // pending target: pointer into the input
    size_t linkTargetLength;
    uint32_t linkAt;  // bytes used in out->links, end key not counted
};

void AddRun(Scan* s, int tag) { s->out->runs[s->out->runCount++] = {tag, s->start[tag], s->outLength, s->fontSize}; }

void AddLink(Scan* s) {
    uint8_t* at = s->out->links + s->linkAt;
    kf::StoreU32(at, s->start[TAG_LINK]);
    // Rounds up to a multiple of four with at least one zero byte: length 3 takes 4 bytes, length
    // 4 takes 8. FindLinkIn needs that terminator.
    size_t padded = (s->linkTargetLength + 4) / 4 * 4;
    for (size_t i = 0; i < padded; ++i) at[4 + i] = i < s->linkTargetLength ? s->linkTarget[i] : 0;
    s->linkAt += static_cast<uint32_t>(4 + padded);
    s->out->linkCount += 1;
    s->linkTarget = nullptr;
    s->linkTargetLength = 0;
}

// Consumes a tag at p; returns the position after it, or null when the '<'
// is ordinary text.
const char* TakeTag(Scan* s, const char* p) {
    for (int tag = 0; tag < MARKUP_TAGS; ++tag) {
        if (size_t n = Matches(p, kTags[tag].open)) {
            // Reopening an open tag keeps the first start, while a repeated link or font size tag
            // still replaces the target or size.
            if (!s->open[tag]) {
                s->open[tag] = true;
                s->start[tag] = s->outLength;
            }
            p += n;
            if (tag == TAG_LINK) {
                s->linkTarget = p;
                while (*p && *p != '>') ++p;
                s->linkTargetLength = static_cast<size_t>(p - s->linkTarget);
                if (*p == '>') ++p;
            } else if (tag == TAG_FONT_SIZE) {
                s->fontSize = 0;
                // Non-digits are skipped, so "<fontsize=1x2>" gives 12.
                for (; *p && *p != '>'; ++p)
                    if (*p >= '0' && *p <= '9') s->fontSize = s->fontSize * 10 + static_cast<uint32_t>(*p - '0');
                if (*p == '>') ++p;
            }
            return p;
        }
        if (size_t n = Matches(p, kTags[tag].close)) {
            if (!s->open[tag]) continue;  // shown as text unless a later form matches
            AddRun(s, tag);
            // A link with an empty target gets a run but no list entry.
            if (tag == TAG_LINK && s->linkTargetLength > 0) AddLink(s);
            s->open[tag] = false;
            return p + n;
        }
    }
    return nullptr;
}

}  // namespace

const TagFormat& FormatOfTag(int tag) { return kTags[tag].format; }

bool ParseMarkup(const char* text, Markup* out) {
    *out = Markup{};
    size_t length = TextLength(text);
    size_t opens = 0;
    for (const char* p = text; *p; ++p)
        if (*p == '<') ++opens;
    out->text = static_cast<char*>(MemAlloc(length + 1));
    // Each closed run uses up one '<' of the input, and at most one run per tag is added at the
    // end.
    out->runs = static_cast<MarkupRun*>(MemAlloc((opens + MARKUP_TAGS) * sizeof(MarkupRun)));
    // An entry takes at most 8 bytes beyond its target, and targets are separate pieces of the
    // input. "<link=ab>x</link>" reserves 16 + 17 + 8 = 41 bytes and uses 12, end key included.
    size_t linksCapacity = opens * 8 + length + 8;
    out->links = static_cast<uint8_t*>(MemAlloc(linksCapacity));
    if (!out->text || !out->runs || !out->links) {
        FreeMarkup(out);
        return false;
    }
    Scan s = {};
    s.out = out;
    const char* p = text;
    while (*p) {
        if (*p == '<') {
            if (const char* after = TakeTag(&s, p)) {
                p = after;
                continue;
            }
        }
        out->text[s.outLength++] = *p++;
    }
    out->text[s.outLength] = 0;
    // Tags never closed run to the end of the text.
    for (int tag = 0; tag < MARKUP_TAGS; ++tag)
        if (s.open[tag]) AddRun(&s, tag);
    kf::StoreU32(out->links + s.linkAt, NO_LINK_KEY);
    out->linksSize = s.linkAt + 4;
    return true;
}

void FreeMarkup(Markup* m) {
    MemFree(&m->text);
    MemFree(&m->runs);
    MemFree(&m->links);
    m->runCount = m->linkCount = m->linksSize = 0;
}

const char* FindLinkIn(const uint8_t* links, uint32_t key) {
    if (links == nullptr) return nullptr;
    for (;;) {
        uint32_t k = kf::LoadU32(links);
        if (k == NO_LINK_KEY) return nullptr;
        const char* target = reinterpret_cast<const char*>(links + 4);
        if (k == key) return target;
        // Must match the rounding in AddLink, or the walk would land inside an entry.
        links += 4 + (TextLength(target) + 4) / 4 * 4;
    }
}

// A pair counts once both its bytes lie before offset: in "a\r\nb", offset 3 becomes 2.
uint32_t CollapsedPosition(const char* text, uint32_t offset) {
    uint32_t pairs = 0;
    for (uint32_t i = 0; i + 1 < offset && text[i]; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') ++pairs;
    return offset - pairs;
}
