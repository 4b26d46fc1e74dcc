#include "integration/entries.h"

#include <string.h>

#include "kestra_format.h"

uint32_t FindPatternEnd(FileHandle file, uint32_t size, const uint8_t* pattern, uint32_t length, uint8_t* window) {
    if (length == 0 || length > kf::PATTERN_MAX || FileSeek(file, 0, SEEK_FROM_START) != 0) return 0;
    const uint32_t kept = kf::SEARCH_WINDOW - kf::SEARCH_STEP;  // the bytes a step moves down
    uint32_t base = 0;                                          // the file offset of window[0]
    uint32_t filled = 0;
    uint32_t take = size < kf::SEARCH_WINDOW ? size : kf::SEARCH_WINDOW;
    for (;;) {
        if (FileRead(file, window + filled, take)) return 0;
        filled += take;
        // With more to come the window is full and a pattern starting in its
        // lower half fits; at the end every start with room for the pattern.
        bool more = size - base > filled;
        uint32_t starts = more ? kf::SEARCH_STEP : filled >= length ? filled - length + 1 : 0;
        for (uint32_t i = 0; i < starts; ++i)
            if (window[i] == pattern[0] && memcmp(window + i, pattern, length) == 0) return base + i + length;
        if (!more) return 0;
        memmove(window, window + kf::SEARCH_STEP, kept);
        base += kf::SEARCH_STEP;
        filled = kept;
        uint32_t rest = size - base - kept;
        take = rest < kf::SEARCH_STEP ? rest : kf::SEARCH_STEP;
    }
}

uint32_t ParseDecimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<uint32_t>(*text - '0');
    return negative ? 0u - value : value;
}
