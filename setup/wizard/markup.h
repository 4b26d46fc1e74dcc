// The wizard's text markup: <b>, <i>, <u>, <s>, <link=TARGET>, <fontsize=N>
// and five colours. The tags are always removed; rich text controls also get
// the formatting as runs over the tag-free text, and links a target each.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum MarkupTag {
    TAG_BOLD,
    TAG_ITALIC,
    TAG_UNDERLINE,
    TAG_STRIKE,
    TAG_LINK,
    TAG_FONT_SIZE,
    TAG_BLACK,
    TAG_WHITE,
    TAG_RED,
    TAG_GREEN,
    TAG_BLUE,
    MARKUP_TAGS
};

// Character formatting of a tag as rich edit's CHARFORMAT speaks it.
struct TagFormat {
    uint32_t mask;     // CFM_* bits
    uint32_t effects;  // CFE_* bits (the same as the mask for effects)
    uint32_t colour;   // COLORREF for the colour tags
};
const TagFormat& FormatOfTag(int tag);

struct MarkupRun {
    int tag;
    uint32_t start, end;  // byte offsets into the tag-free text
    uint32_t fontSize;    // points, the value current when the run closed
};

// The result of one scan. Runs come in the order they closed (still-open
// tags last, in tag order). The link list holds entries of a u32 key (the
// link text's start) and the zero-padded target, ended by the key
// 0xFFFFFFFF; linkCount counts its entries.
struct Markup {
    char* text;  // tag-free text, terminated
    MarkupRun* runs;
    uint32_t runCount;
    uint8_t* links;
    uint32_t linksSize;
    uint32_t linkCount;
};

// Scans text; false only when memory ran out. Release with FreeMarkup.
bool ParseMarkup(const char* text, Markup* out);
void FreeMarkup(Markup* m);

// The link target registered at position key in a link list, or null.
const char* FindLinkIn(const uint8_t* links, uint32_t key);

// A byte offset of the tag-free text as a character position of a control
// that counts each CR LF pair as one character.
uint32_t CollapsedPosition(const char* text, uint32_t offset);
