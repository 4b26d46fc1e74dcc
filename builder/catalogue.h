// The built-in English texts of every (section, index) role, and what the
// setup program does with each text: whether it runs it through a printf
// formatter with a file name or a number, and into how large a buffer.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kb {

// "{app}" in a text stands for the package's name.
constexpr std::string_view APP_PLACEHOLDER = "{app}";

// The built-in texts of a section, index 0 first; empty for sections that
// nothing reads (9, 11, 12).
std::span<const std::string_view> BuiltinSection(int section);

enum class TextFormat {
    Plain,           // shown as it is
    SubjectIfAny,    // formatted with a file name only when it holds "%s"
    FileName,        // always formatted; at most one %s
    Number,          // always formatted; at most one %d (or %u, %i)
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

}  // namespace kb
