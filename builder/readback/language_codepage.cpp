/*
 * Tries the sources for a language's code page in turn, falling through to the next when one
 * yields nothing usable.
 */
#include "readback/language_codepage.h"

#include <stdexcept>

#include "package/codepage.h"

namespace kb {

int LanguageCodePage(const LanguageRecord& record, std::string& from) {
    from = "default";
    if (!record.raw || record.size < kf::LANG_FIXED_SIZE) return 1252;
    uint16_t field = kf::LoadU16(record.raw + kf::LANG_CODE_PAGE);
    if (field) {
        try {
            CodePage probe(field);  // one the C library lacks counts as unknown
            from = "record";
            return field;
        } catch (const std::invalid_argument&) {
        }
    }
    if (record.languageName && *record.languageName) {
        // A result of 0 means the name is not a known one and leaves the default of 1252.
        if (int known = KnownLanguageCodePage(record.languageName)) {
            from = "name";
            return known;
        }
    }
    from = "default";
    return 1252;
}

}  // namespace kb
