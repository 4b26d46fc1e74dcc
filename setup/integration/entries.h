// The portable half of the INI, registry and text-file entries: the pattern
// search of a text edit, its line-break test and the number form of a
// registry value. entries_win32.cpp applies the entries.
#pragma once

#include <stdint.h>

#include "base/fileio.h"

// The offset just behind the first occurrence of pattern in the file of
// size bytes; 0 when there is none (also for an empty pattern or one longer
// than PATTERN_MAX, and when a read fails). Reads from the start through
// window, SEARCH_WINDOW bytes, which advances by SEARCH_STEP.
uint32_t FindPatternEnd(FileHandle file, uint32_t size, const uint8_t* pattern, uint32_t length, uint8_t* window);

// Whether the last two bytes of a file already end a line (CR LF or LF CR).
inline bool EndsWithLineBreak(const uint8_t* last) {
    return (last[0] == '\r' && last[1] == '\n') || (last[0] == '\n' && last[1] == '\r');
}

// A number as atol reads it: blanks, an optional sign, the leading decimal
// digits; 0 without any. Digits beyond 32 bits wrap around, so 4294967295
// gives the DWORD 0xFFFFFFFF.
uint32_t ParseDecimal(const char* text);
