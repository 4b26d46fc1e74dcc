// FormatBounded: the conversions the setup program uses, and output cut at
// the buffer's capacity, never past it.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/bounded_format.h"

namespace {

TEST(FormatBounded, ConvertsAsPrintfWould) {
    char out[64];
    const struct {
        std::string got, want;
    } cases[] = {
        {(FormatBounded(out, sizeof out, "item %u status %u %s", 3u, 25u, "app.exe"), out), "item 3 status 25 app.exe"},
        {(FormatBounded(out, sizeof out, "%d %d %d", 0, -7, -2147483647 - 1), out), "0 -7 -2147483648"},
        {(FormatBounded(out, sizeof out, "%lu bytes", 4294967295ul), out), "4294967295 bytes"},
        {(FormatBounded(out, sizeof out, " (error %4.4X)", 0x2Au), out), " (error 002A)"},
        {(FormatBounded(out, sizeof out, "%x %X", 0xBEEFu, 0xBEEFu), out), "beef BEEF"},
        {(FormatBounded(out, sizeof out, "%s%3.3d", "ZephLaunch", 7), out), "ZephLaunch007"},
        {(FormatBounded(out, sizeof out, "[%5d|%05d]", -42, -42), out), "[  -42|-0042]"},
        {(FormatBounded(out, sizeof out, "%d%%", 100), out), "100%"},
        {(FormatBounded(out, sizeof out, "_inst%d.exe", 998), out), "_inst998.exe"},
        {(FormatBounded(out, sizeof out, "[%.3s][%s]", "abcdef", ""), out), "[abc][]"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, c.got);
}

// Every capacity from 0 up: the output is the longest prefix that fits with
// its terminator, and not one byte behind the capacity is written.
TEST(FormatBounded, CutsAtTheCapacity) {
    const std::string name(300, 'n');
    const std::string whole = "kestra: item 12 status 500 " + name;
    for (size_t capacity = 0; capacity <= whole.size() + 2; ++capacity) {
        std::vector<char> buffer(capacity + 8, '#');
        size_t n = FormatBounded(buffer.data(), capacity, "kestra: item %u status %u %s", 12u, 500u, name.c_str());
        size_t fits = capacity == 0 ? 0 : std::min(whole.size(), capacity - 1);
        ASSERT_EQ(fits, n) << capacity;
        if (capacity) {
            EXPECT_EQ(whole.substr(0, fits), std::string(buffer.data())) << capacity;
        }
        for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << capacity;
    }
}

}  // namespace
