// The built-in texts of every (section, index) role in English, German and
// French, and what the setup program does with each text: whether it runs it through a printf
// formatter with a file name or a number, and into how large a buffer.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kestra_format.h"

namespace kb {

// "{app}" in a text stands for the package's name.
constexpr std::string_view APP_PLACEHOLDER = "{app}";

// The built-in texts of one language (UTF-8), by section and index.
struct Catalogue {
    std::string_view id;    // "en", "de", "fr"
    std::string_view name;  // in English, for messages
    std::array<std::span<const std::string_view>, kf::TEXT_SECTIONS> sections;

    // The texts of a section, index 0 first; empty for sections that nothing
    // reads (9, 11, 12).
    std::span<const std::string_view> Section(int section) const;
};
extern const Catalogue CATALOGUE_EN, CATALOGUE_DE, CATALOGUE_FR;
std::span<const Catalogue* const> Catalogues();
// The catalogue of a language id, matched on its first part ("de-AT" is
// German); null when there is none.
const Catalogue* FindCatalogue(std::string_view id);

enum class TextFormat {
    Plain,         // shown as it is
    SubjectIfAny,  // formatted with a file name only when it holds "%s"
    FileName,      // always formatted; at most one %s
    Number,        // always formatted; at most one %d (or %u, %i)
};
TextFormat FormatOf(int section, int index);

// Longest text (bytes, terminator not counted) that the setup program's
// buffers take for this role; 0 for no limit.
size_t LimitOf(int section, int index);

// Empty when text suits its format; otherwise the reason it does not.
std::string CheckPlaceholders(std::string_view text, TextFormat format);

// Whether a text of this format goes through printf (so a literal "%" in
// the package name must be doubled).
bool IsFormatted(std::string_view text, TextFormat format);

struct KnownLanguage {
    std::string_view id;
    std::string_view name;  // UTF-8, as the Language page shows it
    int codepage;
};
// A language the builder knows a name and code page for; null otherwise.
const KnownLanguage* FindKnownLanguage(std::string_view id);
std::span<const KnownLanguage> KnownLanguages();

}  // namespace kb
