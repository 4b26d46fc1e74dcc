/*
 * Reads SOURCE_DATE_EPOCH from the environment as a 32-bit number and refuses anything but plain
 * digits.
 */
#include "base/source_date.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/error.h"

namespace kb {

std::optional<uint32_t> SourceDateEpoch() {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (!value || !*value) return std::nullopt;
    std::string_view text(value);
    uint32_t seconds = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // from_chars stops at the first other character, so "12x" sets no error and only end shows the
    // rest; 4294967296 sets ec.
    if (ec != std::errc() || end != text.data() + text.size())
        throw BuildError("SOURCE_DATE_EPOCH", 0, "",
                         "expected a whole number of seconds since 1970-01-01 00:00 UTC, at most 4294967295; got \"" +
                             std::string(text) + "\"");
    return seconds;
}

}  // namespace kb
