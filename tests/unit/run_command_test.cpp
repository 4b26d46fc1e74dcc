// Running programs and opening documents: which items run at which moment
// (restart rules, the documents button, other Windows versions) and the
// command lines, which fail rather than come out cut.
#include <gtest/gtest.h>

#include <string>

#include "kestra_format.h"
#include "base/fileio.h"
#include "engine/callouts.h"
#include "integration/run_command.h"

namespace {

// Tables of cases drive the free functions that decide on and build a program start. RunsAt weighs
// an item's flags against a RunMoment, BuildProgramCommand and BuildOpenCommand write into a
// buffer of a given capacity, and DocumentExtension picks the text that follows a document's last
// dot. The two command builders share one case type and one contract: true with the whole text, or
// false with an empty string. The lead byte page is state shared between tests, so a test that
// sets it also puts it back.
constexpr uint32_t XP = 0x40000, NT4 = 0x10000;
constexpr uint32_t ALL_OS = kf::ITEM_OS_MASK;
constexpr uint32_t DOC = kf::ITEM_OPEN_DOCUMENT, LATER = kf::ITEM_AFTER_RESTART;

// Moves a run kind into its bit field, so that it can be combined by OR with DOC, LATER and the
// Windows version bits.
constexpr uint32_t Kind(uint32_t kind) { return kind << kf::ITEM_RUN_KIND_SHIFT; }

// The flags carry no Windows version bits; the test adds them.
struct MomentCase {
    const char* name;
    uint32_t flags;
    int kind, selection;
    bool afterRestart, restartPending;
    bool runs;
};

// Rows are reported by index, so "case4" is the fifth row, and a row inserted in the middle
// renumbers those after it. Kinds 3 and 4 wait for a pending restart without the LATER flag, while
// kinds 1 and 2 without it do not wait and are left out of the continuation. A kind 4 document is
// the exception and opens even with a restart pending.
const MomentCase MOMENT_CASES[] = {
    {"kind 1 at its moment", Kind(1), 1, RUN_ALL, false, false, true},
    {"another kind's moment", Kind(1), 2, RUN_ALL, false, false, false},
    {"never run", Kind(0), 1, RUN_ALL, false, false, false},
    {"kind 1 for after a restart, none pending: at once", Kind(1) | LATER, 1, RUN_ALL, false, false, true},
    {"kind 1 for after a restart, one pending: not now", Kind(1) | LATER, 1, RUN_ALL, false, true, false},
    {"kind 1 for after a restart, in the continuation", Kind(1) | LATER, 1, RUN_ALL, true, false, true},
    {"kind 2 without the flag, restart pending: now", Kind(2), 2, RUN_ALL, false, true, true},
    {"kind 2 without the flag: not in the continuation", Kind(2), 2, RUN_ALL, true, false, false},
    {"kind 3, no restart", Kind(3), 3, RUN_ALL, false, false, true},
    {"kind 3 waits while a restart is pending", Kind(3), 3, RUN_ALL, false, true, false},
    {"kind 3 in the continuation", Kind(3), 3, RUN_ALL, true, false, true},
    {"kind 4 program waits while a restart is pending", Kind(4), 4, RUN_PROGRAMS, false, true, false},
    {"kind 4 program in the continuation", Kind(4), 4, RUN_PROGRAMS, true, false, true},
    {"kind 4 document opens whatever is pending", Kind(4) | DOC, 4, RUN_DOCUMENTS, false, true, true},
    {"programs only: a document stays", Kind(4) | DOC, 4, RUN_PROGRAMS, false, false, false},
    {"documents only: a program stays", Kind(4), 4, RUN_DOCUMENTS, false, false, false},
    {"all: a document too", Kind(3) | DOC, 3, RUN_ALL, false, false, true},
};

class RunsAtTest : public testing::TestWithParam<MomentCase> {};

TEST_P(RunsAtTest, FollowsTheRules) {
    const MomentCase& c = GetParam();
    // Filled by position: the two neighbouring bools, after a restart and restart pending, would
    // swap without any compile error.
    RunMoment m = {c.kind, c.selection, c.afterRestart, c.restartPending, XP};
    // With every version bit set, the Windows version cannot decide the result, and the row's own
    // rule is what gets tested.
    EXPECT_EQ(RunsAt(c.flags | ALL_OS, m), c.runs);
}

INSTANTIATE_TEST_SUITE_P(Moments, RunsAtTest, testing::ValuesIn(MOMENT_CASES),
                         [](const testing::TestParamInfo<MomentCase>& i) { return "case" + std::to_string(i.index); });

TEST(RunsAt, ItemsForAnotherWindowsVersionNeverRun) {
    // The preparation takes the run kind from such items, but the
    // continuation after a restart reads the item list afresh.
    RunMoment continuation = {3, RUN_ALL, true, false, XP};
    // Kind 3 in a continuation does run in the table above, so the version bit alone makes this
    // false; adding XP on the next line turns it true.
    EXPECT_FALSE(RunsAt(Kind(3) | NT4, continuation));
    EXPECT_TRUE(RunsAt(Kind(3) | NT4 | XP, continuation));
}

// Serves both builders. For BuildOpenCommand, program holds the registered command with its
// placeholder and arguments holds the path. The capacity includes the terminator.
struct CommandCase {
    const char* name;
    const char* program;
    const char* arguments;
    size_t capacity;
    const char* expected;  // null: does not fit
};

// The exact fit: "ab" in quotes takes 4 bytes, the blank 1, cd 2 and the terminator 1, which makes
// 8. With 7 the start has to fail.
const CommandCase PROGRAM_CASES[] = {
    {"no arguments", "C:\\App\\tool.exe", "", 520, "\"C:\\App\\tool.exe\""},
    {"arguments after a blank", "C:\\My App\\tool.exe", "/s \"C:\\x y\"", 520,
     "\"C:\\My App\\tool.exe\" /s \"C:\\x y\""},
    {"exactly full", "ab", "cd", 8, "\"ab\" cd"},
    {"one byte short", "ab", "cd", 7, nullptr},
    {"the program alone does not fit", "C:\\long\\tool.exe", "", 10, nullptr},
};

class ProgramCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(ProgramCommandTest, QuotesTheProgramAndNeverCuts) {
    const CommandCase& c = GetParam();
    // The filler shows a builder that fails without writing: the buffer would then read as
    // question marks and not as the empty string expected below.
    std::string out(c.capacity, '?');
    bool ok = BuildProgramCommand(out.data(), c.capacity, c.program, c.arguments);
    EXPECT_EQ(ok, c.expected != nullptr);
    EXPECT_STREQ(out.c_str(), c.expected ? c.expected : "");
}

INSTANTIATE_TEST_SUITE_P(Commands, ProgramCommandTest, testing::ValuesIn(PROGRAM_CASES),
                         [](const testing::TestParamInfo<CommandCase>& i) { return "case" + std::to_string(i.index); });

TEST(ProgramCommand, ArgumentsOfAFullCommandBufferFailTheStart) {
    // A 259-character path and 519 characters of arguments: 782 bytes with
    // the quotes, the blank and the terminator, for a 520-byte buffer.
    std::string program = "C:\\" + std::string(256, 'p'), arguments(519, 'a');
    char out[520];
    EXPECT_FALSE(BuildProgramCommand(out, sizeof out, program.c_str(), arguments.c_str()));
    EXPECT_STREQ(out, "");
}

// The quotes around a placeholder are replaced together with it, and the path gets its own if it
// contains a blank. In the row with %1x the later quoted form is replaced and the earlier bare one
// stays. For the limits, "v p" needs 4 bytes with its terminator and "v pp" needs 5.
const CommandCase OPEN_CASES[] = {
    {"quoted placeholder", "notepad.exe \"%1\"", "C:\\DOCS\\README~1.TXT", 520, "notepad.exe C:\\DOCS\\README~1.TXT"},
    {"bare placeholder", "viewer.exe %1", "C:\\A.TXT", 520, "viewer.exe C:\\A.TXT"},
    {"what follows the placeholder goes", "\"C:\\V\\v.exe\" /open \"%1\" /dde", "C:\\A.TXT", 520,
     "\"C:\\V\\v.exe\" /open C:\\A.TXT"},
    {"no placeholder: the path at the end", "winword.exe /n", "C:\\A.DOC", 520, "winword.exe /n C:\\A.DOC"},
    {"the quoted form is looked for first", "x.exe %1x \"%1\"", "C:\\A", 520, "x.exe %1x C:\\A"},
    {"a path with a blank is quoted", "browser.exe \"%1\"", "C:\\My Docs\\manual", 520,
     "browser.exe \"C:\\My Docs\\manual\""},
    {"a web address as it stands", "browser.exe -url \"%1\"", "http://example.org/", 520,
     "browser.exe -url http://example.org/"},
    {"exactly full", "v %1", "p", 4, "v p"},
    {"one byte short", "v %1", "pp", 4, nullptr},
};

class OpenCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(OpenCommandTest, PutsThePathInPlaceOfThePlaceholder) {
    const CommandCase& c = GetParam();
    std::string out(c.capacity, '?');
    bool ok = BuildOpenCommand(out.data(), c.capacity, c.program, c.arguments);
    EXPECT_EQ(ok, c.expected != nullptr);
    EXPECT_STREQ(out.c_str(), c.expected ? c.expected : "");
}

INSTANTIATE_TEST_SUITE_P(Commands, OpenCommandTest, testing::ValuesIn(OPEN_CASES),
                         [](const testing::TestParamInfo<CommandCase>& i) { return "case" + std::to_string(i.index); });

// Only the last dot counts, and a name without one gives "." rather than an empty string.
TEST(DocumentExtension, TakesTheLastComponentsExtension) {
    EXPECT_STREQ(DocumentExtension("C:\\App\\manual.html"), ".html");
    EXPECT_STREQ(DocumentExtension("C:\\App\\archive.tar.gz"), ".gz");
    EXPECT_STREQ(DocumentExtension("C:\\App\\README"), ".");
    // A dot of a folder name is no extension: it would name a registry subkey.
    EXPECT_STREQ(DocumentExtension("C:\\App.v2\\README"), ".");
    EXPECT_STREQ(DocumentExtension("notes.txt"), ".txt");
}

TEST(DocumentExtension, WalksDoubleByteCharacters) {
    // Read byte by byte, the name would seem to end in a folder separator with no dot after it,
    // and the extension would be lost.
    SetLeadBytePage(932);
    // 0x95 0x5C is one character whose second byte is a backslash.
    EXPECT_STREQ(DocumentExtension("C:\\a.b\x95\x5C"), ".b\x95\x5C");
    // The page outlives this test, so it must go back to 0. The check above is an EXPECT, so this
    // line is reached even when it fails.
    SetLeadBytePage(0);
}

}  // namespace
