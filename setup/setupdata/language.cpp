/*
 * Looks up messages of the selected language, shows them in message boxes and fills in their
 * placeholders. Lookups go through g_lang, so until SelectLanguage has run they give the empty
 * text. Message texts come from the setup data, so FormatText expands them instead of the C
 * library, which keeps a stray placeholder from reading arguments that were not passed.
 */
#include "setupdata/language.h"

#include "base/fileio.h"
#include "base/host.h"
#include "base/state.h"
#include "setupdata/loader.h"

const char* LangText(int section, int index) {
    if (section < 0 || section >= kf::TEXT_SECTIONS || !g_lang.record) return "";
    if (index < 0) return "";
    return SectionText(g_lang.record->section[section], static_cast<uint32_t>(index));
}

bool Confirm(int question, int information) {
    const char* q = LangText(kf::SECTION_MESSAGES, question);
    if (*q && ShowMessage(q, MSGBOX_ICONQUESTION | MSGBOX_YESNO) != ANSWER_YES) return false;
    if (information != 0) {
        const char* info = LangText(kf::SECTION_MESSAGES, information);
        if (*info) ShowMessage(info, MSGBOX_ICONINFORMATION);
    }
    return true;
}

static bool HasSubject(const char* t) {
    for (; t[0]; ++t)
        if (t[0] == '%' && t[1] == 's') return true;
    return false;
}

void MessageWithSubject(char* buffer, int index) {
    const char* t = LangText(kf::SECTION_MESSAGES, index);
    // A text without "%s" is copied unformatted, so a "%%" or "%d" in it stays as written.
    if (HasSubject(t)) FormatText(buffer, MESSAGE_SIZE, t, g_buf.errorFile ? g_buf.errorFile : "", 0);
    else CopyText(buffer, t, MESSAGE_SIZE);
}

// Stops one byte short of capacity so that FormatText can still write the terminating zero, which
// is not written here.
static size_t Put(char* out, size_t n, size_t capacity, const char* s) {
    for (; *s && n + 1 < capacity; ++s) out[n++] = *s;
    return n;
}

// The type letter of a number placeholder at p ("%d", "%i", "%u", with or
// without "l": texts written for wsprintf use them alike); null when p
// starts none.
static const char* NumberType(const char* p) {
    if (p[0] != '%') return nullptr;
    const char* t = p[1] == 'l' ? p + 2 : p + 1;
    return *t == 'd' || *t == 'i' || *t == 'u' ? t : nullptr;
}

void FormatText(char* out, size_t capacity, const char* format, const char* text, int number) {
    if (capacity == 0) return;
    size_t n = 0;
    bool textUsed = false, numberUsed = false;
    for (const char* p = format; *p && n + 1 < capacity; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (!textUsed && text) n = Put(out, n, capacity, text);
            textUsed = true;
            ++p;
        } else if (const char* type = NumberType(p)) {
            bool sign = *type != 'u' && number < 0;
            char digits[12];
            int k = 0;
            // Negating as unsigned also works for the lowest int: -2147483648 gives 2147483648.
            // Digits come out lowest first, so -42 is stored as "24-" and copied backwards.
            unsigned v = sign ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
            do {
                digits[k++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v);
            if (sign) digits[k++] = '-';
            if (numberUsed) k = 0;
            numberUsed = true;
            while (k > 0 && n + 1 < capacity) out[n++] = digits[--k];
            // type points at the letter, so the loop's ++p continues behind the placeholder, for
            // "%ld" as well as "%d".
            p = type;
        } else if (p[0] == '%' && p[1] == '%') {
            out[n++] = '%';
            ++p;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
}
