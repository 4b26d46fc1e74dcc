/*
 * Answers what a text role demands and which languages there are. A (section, index) pair gives a
 * TextFormat through FormatOf and a byte limit through LimitOf; CheckPlaceholders then walks a
 * text with Conversion and reports the first printf conversion that does not suit the format. The
 * lookups hand out pointers and views into constant tables that live as long as the program, so
 * callers free nothing.
 */
#include "look/catalogue.h"

#include <cctype>
#include <cstring>

namespace kb {

namespace {

// Most of these languages have a name and code page but no built-in texts; Catalogues lists those
// that do. Ids are lower case because FindKnownLanguage compares them exactly.
constexpr KnownLanguage KNOWN_LANGUAGES[] = {
    {"en", "English", 1252},  {"de", "Deutsch", 1252},    {"fr", "Français", 1252},  {"es", "Español", 1252},
    {"it", "Italiano", 1252}, {"nl", "Nederlands", 1252}, {"pt", "Português", 1252}, {"sv", "Svenska", 1252},
    {"da", "Dansk", 1252},    {"fi", "Suomi", 1252},      {"no", "Norsk", 1252},     {"pl", "Polski", 1250},
    {"cs", "Čeština", 1250},  {"hu", "Magyar", 1250},     {"ru", "Русский", 1251},   {"el", "Ελληνικά", 1253},
    {"tr", "Türkçe", 1254},   {"ja", "日本語", 932},      {"zh", "中文", 936},       {"ko", "한국어", 949},
};

// wsprintf writes at most 1024 bytes; MessageWithSubject builds its text in
// a 1024-byte buffer, with a path of up to 259 bytes in place of "%s".
constexpr size_t MESSAGE_BUFFER = 1024;
constexpr size_t LONGEST_PATH = 259;
// The path replaces the two bytes of "%s", hence + 2: the limit is 766, and 766 - 2 + 259 plus the
// terminator fills exactly 1024.
constexpr size_t WITH_PATH_LIMIT = MESSAGE_BUFFER - 1 - LONGEST_PATH + 2;
// 90 bytes less "%d" plus ten digits and the terminator make 99.
constexpr size_t SPACE_FORMAT_LIMIT = 90;  // 100-byte buffer, up to ten digits
constexpr size_t REPORT_LIMIT = 512;       // the failure report shares its buffer with the reason

// One printf conversion at text[i] == '%': its conversion character, and
// the position after it in *end; 0 for "%%".
char Conversion(std::string_view text, size_t i, size_t* end) {
    // Skips flags, width, precision and one length letter in printf's order, so "%-5.2ld" yields
    // 'd'. A space is a flag: in "50% off" the conversion is "% o".
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
        *end = j + 1;
        return 0;
    }
    while (j < text.size() && std::strchr("-+ #0", text[j])) ++j;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    if (j < text.size() && text[j] == '.') {
        ++j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
    }
    if (j < text.size() && (text[j] == 'l' || text[j] == 'h')) ++j;
    *end = j < text.size() ? j + 1 : j;
    // '\x01' matches no accepted conversion, so CheckPlaceholders reports a lone '%' instead of
    // taking it for "%%".
    return j < text.size() ? text[j] : '\x01';  // a '%' that ends the text
}

}  // namespace

std::span<const std::string_view> Catalogue::Section(int section) const {
    if (section < 0 || section >= static_cast<int>(sections.size())) return {};
    return sections[section];
}

// The array is static because the returned span points into it after the call.
std::span<const Catalogue* const> Catalogues() {
    static const Catalogue* const all[] = {&CATALOGUE_EN, &CATALOGUE_DE, &CATALOGUE_FR};
    return all;
}

const Catalogue* FindCatalogue(std::string_view id) {
    std::string primary;
    // Without a separator find_first_of gives npos and the whole id is taken; "DE_at" becomes
    // "de".
    for (char c : id.substr(0, id.find_first_of("-_")))
        primary += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Catalogue* c : Catalogues())
        if (c->id == primary) return c;
    return nullptr;
}

TextFormat FormatOf(int section, int index) {
    switch (kf::PlaceholderOf(section, index)) {
    case kf::PLACEHOLDER_SUBJECT_IF_ANY: return TextFormat::SubjectIfAny;
    case kf::PLACEHOLDER_FILE_NAME: return TextFormat::FileName;
    case kf::PLACEHOLDER_NUMBER: return TextFormat::Number;
    default: return TextFormat::Plain;
    }
}

size_t LimitOf(int section, int index) {
    if (section == kf::SECTION_DESTINATION && index == kf::DESTINATION_SPACE_FORMAT) return SPACE_FORMAT_LIMIT;
    if (section == kf::SECTION_READY && index == kf::READY_FOLDER) return WITH_PATH_LIMIT;
    if (section == kf::SECTION_FINISH && index == kf::FINISH_FAILED) return REPORT_LIMIT;
    if (section != kf::SECTION_MESSAGES) return 0;
    // Reached only for messages. A number needs up to 11 characters with its sign; other messages
    // get the path limit, even those without "%s".
    return FormatOf(section, index) == TextFormat::Number ? MESSAGE_BUFFER - 11 : WITH_PATH_LIMIT;
}

bool IsFormatted(std::string_view text, TextFormat format) {
    switch (format) {
    case TextFormat::Plain: return false;
    // Without "%s" the text is shown as it is, so "100% done" passes here but is refused for a
    // FileName role.
    case TextFormat::SubjectIfAny: return text.find("%s") != std::string_view::npos;
    default: return true;
    }
}

std::string CheckPlaceholders(std::string_view text, TextFormat format) {
    if (!IsFormatted(text, format)) return {};
    bool number = format == TextFormat::Number;
    const char* wanted = number ? "one %d (a number)" : "one %s (a file name)";
    int count = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            ++i;
            continue;
        }
        size_t end;
        char c = Conversion(text, i, &end);
        std::string piece(text.substr(i, end - i));
        // Moves past the whole conversion before the "%%" test; otherwise its second '%' would
        // start another one.
        i = end;
        if (c == 0) continue;
        bool fits = number ? (c == 'd' || c == 'u' || c == 'i') : c == 's';
        if (!fits)
            return "\"" + piece + "\" does not fit here: this text takes at most " + wanted +
                   "; write %% for a percent sign";
        if (++count > 1) return std::string("more than ") + wanted;
    }
    return {};
}

std::span<const KnownLanguage> KnownLanguages() { return KNOWN_LANGUAGES; }

// Unlike FindCatalogue this takes the id as given: "de-AT" or "DE" finds nothing.
const KnownLanguage* FindKnownLanguage(std::string_view id) {
    for (const KnownLanguage& l : KNOWN_LANGUAGES)
        if (l.id == id) return &l;
    return nullptr;
}

}  // namespace kb
