// [package] keys that become the setup file's version resource and icon.
#include <algorithm>
#include <charconv>

#include "package/package_load.h"

namespace kb {

namespace {

// Each text of the version resource is counted in 16-bit units, and the
// whole resource must stay below 64 KB.
constexpr size_t MAX_IDENTITY_TEXT = 1000;

}  // namespace

// Splits the text at its dots and takes each part as a 16-bit number; parts not given stay 0, so
// "2.1" gives 2, 1, 0, 0. "2." fails on an empty part, "1.2.3.4.5" on a fifth one, "1.70000" on a
// number above 65535.
std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(std::string_view text) {
    std::array<uint16_t, 4> numbers{};
    size_t count = 0;
    for (size_t at = 0;;) {
        // Without a further dot, find gives npos; min turns that into the text's length, so the
        // last part ends there and the loop returns.
        size_t dot = std::min(text.find('.', at), text.size());
        std::string_view part = text.substr(at, dot - at);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character that is no digit, so "1b" is refused only
        // because end is not the part's end.
        if (part.empty() || count == 4 || ec != std::errc() || end != part.data() + part.size() || value > 0xFFFF)
            return std::nullopt;
        numbers[count++] = static_cast<uint16_t>(value);
        if (dot == text.size()) return numbers;
        at = dot + 1;
    }
}

// A version that is not numeric only warns, while a text that is too long or an icon with a
// problem stops the build.
void ReadIdentity(LoadContext& context, TomlTable& table) {
    SetupIdentity& identity = context.package.identity;
    if (context.version) {
        identity.version = context.version->utf8;
        if (auto numbers = ParseVersionNumbers(identity.version)) {
            identity.numbers = *numbers;
        } else {
            context.package.warnings.push_back(
                {context.version->where,
                 "\"" + identity.version +
                     "\" is not 1 to 4 numbers up to 65535 with dots between (\"2.1\", \"2.1.0.7\"): the setup "
                     "file's version resource shows it as its text, and 0.0.0.0 as its version number"});
        }
    }
    if (context.publisher) identity.publisher = context.publisher->utf8;
    for (auto [key, text] : {std::pair<std::string_view, std::string*>{"description", &identity.description},
                             {"copyright", &identity.copyright}}) {
        if (auto v = table.String(key)) *text = *v;
    }
    // The limit counts UTF-8 bytes. UTF-16 never needs more units than UTF-8 needs bytes, so 1000
    // bytes are at most 1000 units.
    for (auto [key, text] : {std::pair<std::string_view, const std::string*>{"version", &identity.version},
                             {"publisher", &identity.publisher},
                             {"description", &identity.description},
                             {"copyright", &identity.copyright}}) {
        if (text->size() > MAX_IDENTITY_TEXT)
            table.Fail(key, std::to_string(text->size()) +
                                " bytes is too long for the setup file's version "
                                "resource (at most " +
                                std::to_string(MAX_IDENTITY_TEXT) + ")");
    }
    if (auto path = table.Path("setup_icon")) {
        Where where = table.WhereOf("setup_icon");
        std::vector<uint8_t> file = ReadBinaryFile(table.Src(), *path, where);
        std::string problem = ReadIconFile(file, identity.icon);
        if (!problem.empty()) table.Fail("setup_icon", path->string() + ": " + problem);
        identity.iconPath = *path;
        identity.iconWhere = where;
    }
}

}  // namespace kb
