// The uninstall log's portable pieces: where an entry says its file lies,
// which items are listed with which flags, the counted texts on disk; and
// the engine's mapping of decompression results and the data-error question.
#include <gtest/gtest.h>

#include "fixture_writer.h"
#include "host_stub.h"
#include "base/uninstall_log.h"
#include "engine/engine.h"
#include "setupdata/reader.h"
#include "setupdata/records.h"

namespace {

// Runs tables of inputs through the functions that write the uninstall log and through the
// engine's data-error handling, and compares each result with a literal expectation. The folder
// and flag tests work on local buffers and freshly built item records. The entry test writes a
// real scratch file and compares its bytes. The two error tests go through the globals g_setup,
// g_buf and g_host, so every case there starts with ResetTestState, which keeps an error set by
// one case out of the next.
TEST(LogFolderText, NamesFoldersRelativeToTheInstallFolder) {
    struct Case {
        const char* target;
        const char* folder;
    } cases[] = {
        {"C:\\App\\app.exe", "."},
        {"c:\\app\\APP.EXE", "."},  // compared without regard to case
        {"C:\\App\\Data\\Sub\\x.dll", ".\\Data\\Sub"},
        {"C:\\App\\logs\\", ".\\logs"},  // a folder item: its name is empty
        {"C:\\Windows\\System32\\x.dll", "C:\\Windows\\System32"},
        {"C:\\Apple\\x.dll", "C:\\Apple"},  // a longer name is no subfolder
        {"C:\\x.dll", "C:"},
        {"x.dll", ""},
    };
    for (const Case& c : cases) {
        char out[kf::PATH_SIZE];
        // The install folder is passed with its closing backslash, which is what keeps "C:\Apple\"
        // apart: it differs from "C:\App\" at the seventh character.
        LogFolderText("C:\\App\\", c.target, out, sizeof out);
        EXPECT_STREQ(out, c.folder) << c.target;
    }
}

TEST(LogFolderText, CutsAtTheCapacity) {
    // Six bytes leave room for five characters and the terminator, so ".\Data\Sub" becomes
    // ".\Dat".
    char out[6];
    LogFolderText("C:\\App\\", "C:\\App\\Data\\Sub\\x", out, sizeof out);
    EXPECT_STREQ(out, ".\\Dat");
    LogFolderText("C:\\App\\", "D:\\Other\\x", out, sizeof out);
    EXPECT_STREQ(out, "D:\\Ot");
}

TEST(LogEntries, ListAndFlagItemsByStatusAndKind) {
    // Every row carries the whole mask, so rows differ only in the other item flags, the extra
    // flags, the target kind and the status.
    const uint32_t all = kf::ITEM_OS_MASK;
    struct Case {
        uint32_t flags, extra, kind;
        uint16_t status;
        bool logged;
        // Compared for unlogged rows too, where 0 is expected. A folder is logged even with the
        // keep flag, and its not-in-use flag does not reach the entry.
        uint8_t entryFlags;
    } cases[] = {
        {all, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_INSTALLED, true, 0},
        {all, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_UPDATED, true, 0},
        {all, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_AT_RESTART, true, 0},
        {all, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_UNCHANGED, true, 0},
        {all, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_FAILED, false, 0},
        {all, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_NONE, false, 0},  // the uninstaller itself
        {all | kf::ITEM_KEEP_AT_UNINSTALL, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_INSTALLED, false, 0},
        {all | kf::ITEM_FOLDER, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_NONE, true, 0},  // never created: still listed
        {all | kf::ITEM_FOLDER | kf::ITEM_KEEP_AT_UNINSTALL | kf::ITEM_NOT_IN_USE, 0, 0, 0, true, 0},
        {all | kf::ITEM_SHARED_COUNT, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_INSTALLED, true, 0},
        {all | kf::ITEM_SHARED_COUNT, 0, kf::TARGET_SHARED_SYSTEM, kf::STATUS_INSTALLED, true, kf::LOG_SHARED_COUNT},
        {all | kf::ITEM_SHARED_COUNT, 0, kf::TARGET_FONTS, kf::STATUS_UPDATED, true,
         kf::LOG_SHARED_COUNT | kf::LOG_FONT},
        {all | kf::ITEM_REGISTER, 0, kf::TARGET_INSTALL_DIR, kf::STATUS_INSTALLED, true, kf::LOG_SELF_REGISTER},
        {all | kf::ITEM_REGISTER, kf::EXTRA_REG_FILE, kf::TARGET_INSTALL_DIR, kf::STATUS_INSTALLED, true, 0},
        {all | kf::ITEM_REGISTER, kf::EXTRA_TYPE_LIBRARY, kf::TARGET_INSTALL_DIR, kf::STATUS_INSTALLED, true, 0},
        {all | kf::ITEM_NOT_IN_USE, 0, kf::TARGET_WINDOWS, kf::STATUS_INSTALLED, true, kf::LOG_NOT_IN_USE},
    };
    // Counted from 0, because a row has no name to show in a failure: row 6 is the kept file, row
    // 11 the shared font.
    int row = 0;
    for (const Case& c : cases) {
        fx::Item request;
        request.flags = c.flags;
        request.extraFlags = c.extra;
        request.targetKind = c.kind;
        request.status = c.status;
        // Held in a local because both calls below read through its data pointer.
        fx::Bytes record = request.Build();
        EXPECT_EQ(IsLoggedItem(record.data()), c.logged) << "row " << row;
        EXPECT_EQ(LogEntryFlags(record.data()), c.entryFlags) << "row " << row;
        ++row;
    }
}

TEST(LogEntries, FileEntryIsTwoCountedTextsAndAFlagsByte) {
    ResetTestState();
    ScratchDir dir;
    std::string path = dir.Path("log.bin");
    FileHandle f = FileCreate(path.c_str());
    ASSERT_NE(f, NO_FILE);
    ASSERT_TRUE(AppendFileEntry(f, "C:\\App\\", "C:\\App\\Data\\x.dll", 0x0C));
    ASSERT_TRUE(AppendFileEntry(f, "C:\\App\\", "C:\\App\\logs\\", 0));
    // Closed before the file is read back for the comparison.
    FileClose(f);
    // Each text follows a two-byte length, low byte first, and has no terminator: 6, 0 precedes
    // ".\Data" and 5, 0 precedes "x.dll", then comes the flags byte 0x0C. The folder item ends in
    // three zeros: an empty name's length and its flags.
    fx::Bytes expected = {6,   0,    '.', '\\', 'D', 'a',  't', 'a', 5,   0,   'x', '.', 'd', 'l',
                          'l', 0x0C, 6,   0,    '.', '\\', 'l', 'o', 'g', 's', 0,   0,   0};
    EXPECT_EQ(dir.Read("log.bin"), expected);
}

TEST(MapDataError, TurnsResultsIntoErrorsNamingTheRightFile) {
    struct Case {
        int result;
        // The output file, which a write error names; the other errors name the input. Null gives
        // an empty name.
        const char* second;
        int code;
        const char* file;
    } cases[] = {
        {DECOMP_NO_MEMORY, "out", 12, "in"},    {DECOMP_READ_ERROR, "out", 18, "in"},
        {DECOMP_WRITE_ERROR, "out", 19, "out"}, {DECOMP_WRITE_ERROR, nullptr, 19, ""},
        {DECOMP_DATA_ERROR, "out", 31, "in"},   {77, "out", 31, "in"},
    };
    for (const Case& c : cases) {
        ResetTestState();
        // A marker that shows whether the name was written: the write error without a second file
        // must clear it, not leave it.
        CopyText(g_buf.errorFile, "before", kf::PATH_SIZE);
        // 77 matches no listed result and is expected to end as a data error, code 31.
        EXPECT_EQ(MapDataError(c.result, "in", c.second), c.code) << c.result;
        EXPECT_STREQ(g_buf.errorFile, c.file) << c.result;
    }
    ResetTestState();
    CopyText(g_buf.errorFile, "before", kf::PATH_SIZE);
    EXPECT_EQ(MapDataError(DECOMP_OK, "in", "out"), 0);
    // Success must leave the earlier name alone.
    EXPECT_STREQ(g_buf.errorFile, "before");
}

TEST(ConfirmDataError, AsksUnlessSilentOrAcceptedByOption) {
    struct Case {
        bool silent, ignore;
        int answer;
        bool result;
        int messages;
    } cases[] = {
        {false, false, ANSWER_YES, true, 1}, {false, false, ANSWER_NO, false, 1}, {false, true, ANSWER_NO, true, 0},
        {true, false, ANSWER_YES, false, 0},  // a silent run shows nothing and stops
        {true, true, ANSWER_NO, true, 0},
    };
    for (const Case& c : cases) {
        ResetTestState();
        g_setup.silent = c.silent;
        g_setup.ignoreDataErrors = c.ignore;
        // Queued even where no question is expected, with the answer opposite to the expected
        // result, so a case that wrongly used it would fail.
        QueueAnswer(c.answer);
        EXPECT_EQ(ConfirmDataError("C:\\App\\x.dll"), c.result);
        EXPECT_EQ(g_host.messageCount, c.messages);
        // Refusing leaves the checksum error and the file's name behind; accepting leaves the code
        // at 0.
        EXPECT_EQ(g_setup.errorCode, c.result ? 0 : kf::MSG_CHECKSUM);
        if (!c.result) {
            EXPECT_STREQ(g_buf.errorFile, "C:\\App\\x.dll");
        }
    }
}

}  // namespace
