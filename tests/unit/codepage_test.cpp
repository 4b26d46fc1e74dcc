// Paths in the double-byte code pages: the second byte of a character may be
// 0x5C, the backslash, and the path helpers must not cut there. "\x95\x5C" is
// one character in code page 932; the same bytes in a single-byte code page
// are two, and the helpers keep their old answers for them.
#include <gtest/gtest.h>
#include <string.h>

#include <iterator>

#include "base/fileio.h"
#include "engine/variables.h"
#include "kestra_format.h"
#include "wizard/shorten.h"

namespace {

class CodePage : public testing::Test {
protected:
    void TearDown() override { SetLeadBytePage(0); }
};

// A path transform run in both kinds of code page.
struct Case {
    const char* path;
    const char* doubleByte;  // in code page 932
    const char* singleByte;  // in a single-byte code page
};

template <typename Transform>
void RunCases(const Case* cases, size_t count, Transform transform) {
    for (size_t i = 0; i < count; ++i) {
        for (uint32_t page : {932u, 0u}) {
            SetLeadBytePage(page);
            char path[kf::PATH_SIZE];
            CopyText(path, cases[i].path, sizeof path);
            transform(path);
            EXPECT_STREQ(page ? cases[i].doubleByte : cases[i].singleByte, path) << cases[i].path << " in " << page;
        }
    }
}

TEST_F(CodePage, LastBackslashSkipsSecondBytes) {
    struct {
        uint32_t page;
        const char* path;
        int at;  // -1: none
    } cases[] = {
        {932, "C:\\dir\\\x95\x5C", 6},
        {932, "C:\\\x95\x5C\\x", 5},
        {932, "\x95\x5C", -1},
        {0, "C:\\dir\\\x95\x5C", 8},
        {936, "a\\\xB3\x5C", 1},  // GBK and Big5 have lead bytes where 932 has one-byte
                                  // kana
        {950, "a\\\xB3\x5C", 1},
        {949, "a\\\xB3\x5C", 1},
        {932, "a\\\xB3\x5C", 3},
        {932, "a\\\x95", 1},  // a lead byte at the end stands alone
    };
    for (const auto& c : cases) {
        SetLeadBytePage(c.page);
        const char* last = LastBackslash(c.path);
        EXPECT_EQ(c.at, last ? static_cast<int>(last - c.path) : -1) << c.path << " in " << c.page;
    }
}

TEST_F(CodePage, AppendAndStripBackslash) {
    const Case appended[] = {
        {"C:\\\x95\x5C", "C:\\\x95\x5C\\", "C:\\\x95\x5C"},
        {"C:\\\x95\x5C\\", "C:\\\x95\x5C\\", "C:\\\x95\x5C\\"},
        {"C:\\dir", "C:\\dir\\", "C:\\dir\\"},
    };
    RunCases(appended, std::size(appended), [](char* p) { AppendBackslash(p); });
    const Case stripped[] = {
        {"C:\\dir\\\x95\x5C", "C:\\dir\\\x95\x5C", "C:\\dir\\\x95"},
        {"C:\\\x95\x5C\\", "C:\\\x95\x5C", "C:\\\x95\x5C"},
        {"C:\\dir\\", "C:\\dir", "C:\\dir"},
    };
    RunCases(stripped, std::size(stripped), [](char* p) { StripBackslash(p); });
}

TEST_F(CodePage, ReplaceExtensionFindsTheDotOfTheLastComponent) {
    const Case cases[] = {
        {"C:\\x\\a.\x95\x5C"
         "b",
         "C:\\x\\a.tmp",
         "C:\\x\\a.\x95\x5C"
         "b.tmp"},
        {"C:\\a.\x95\x5C\\name", "C:\\a.\x95\x5C\\name.tmp", "C:\\a.\x95\x5C\\name.tmp"},
        {"C:\\a\\setup.exe", "C:\\a\\setup.tmp", "C:\\a\\setup.tmp"},
    };
    RunCases(cases, std::size(cases), [](char* p) { ReplaceExtension(p, ".tmp", kf::PATH_SIZE); });
}

TEST_F(CodePage, ReplacePathTailCountsRealBackslashes) {
    const Case cases[] = {
        {"C:\\Documents and Settings\\\x95\x5C\\Application Data", "C:\\Documents and Settings\\All Users",
         "C:\\Documents and Settings\\\x95\\All Users"},
        {"C:\\\x95\x5C", "c:\\", "C:\\All Users"},
    };
    RunCases(cases, std::size(cases), [](char* p) { ReplacePathTail(p, 2, "\\All Users"); });
}

TEST_F(CodePage, ShortenPathKeepsWholeCharacters) {
    const Case cases[] = {
        {"C:\\Program Files\\Tools\\Data\\\x95\x5C.bmp", "C:\\...\\\x95\x5C.bmp", "C:\\...\\.bmp"},
        {"C:\\Program Files\\Tools\\Data\\x.bmp", "C:\\...\\x.bmp", "C:\\...\\x.bmp"},
    };
    RunCases(cases, std::size(cases), [](char* p) { ShortenPath(p, 20); });
}

TEST_F(CodePage, SameTextNoCaseFoldsOnlyLetters) {
    // 0x83 0x41 and 0x83 0x61 are two different characters in 932
    SetLeadBytePage(932);
    EXPECT_FALSE(SameTextNoCase("C:\\\x83\x41", "C:\\\x83\x61"));
    EXPECT_TRUE(SameTextNoCase("C:\\\x83\x41\\App", "c:\\\x83\x41\\APP"));
    EXPECT_FALSE(SameTextNoCase("\x83\x41", "\x83"));
    SetLeadBytePage(0);
    EXPECT_TRUE(SameTextNoCase("C:\\\x83\x41", "C:\\\x83\x61"));
}

}  // namespace
