// Which bytes start a two-byte character in the ANSI code page. The setup
// program asks the system; the native build knows the four double-byte
// code pages of Windows and follows the one the tests choose.
#include "base/fileio.h"

#ifdef _WIN32
#include "base/windows_calls.h"

bool IsLeadByte(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }
#else

namespace {
uint32_t g_leadBytePage = 0;  // single-byte until a test chooses one
}  // namespace

void SetLeadBytePage(uint32_t codePage) { g_leadBytePage = codePage; }

bool IsLeadByte(char c) {
    uint8_t b = static_cast<uint8_t>(c);
    switch (g_leadBytePage) {
    case 932: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);  // Shift JIS
    case 936:                                                               // GBK
    case 949:                                                               // Unified Hangul
    case 950: return b >= 0x81 && b <= 0xFE;                                // Big5
    default: return false;
    }
}
#endif
