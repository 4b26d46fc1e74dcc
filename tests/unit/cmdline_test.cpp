// Start-up helpers without system calls: the command line, the Windows
// family, the path hash and the exit code.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "startup/cmdline.h"

namespace {

const char* const EXE = "C:\\start\\setup.exe";

// What a command line leaves in SetupState; defaults are those of a run
// without options.
struct Expect {
    bool autorun = false;
    int language = 0;
    bool relaunched = false;
    bool force = false;
    bool launch = true;
    bool ignoreErrors = false;
    bool visible = false;
    std::string source = EXE;
};

struct LineCase {
    std::string line;
    Expect want;
};

TEST(CommandLine, OptionsTable) {
    const std::string longX(300, 'x'), longY(300, 'y');
    const LineCase cases[] = {
        {"", {}},
        {"   ", {}},
        // continuation language: one or two digits right after B
        {"/b12", {.language = 12}},
        {"/B7", {.language = 7}},
        {"/B123", {.language = 12}},
        {"/Bx /V", {.language = 0, .visible = true}},
        {"/B5 /Bq", {.language = 0}},
        {"/B 12", {}},  // the number must follow at once; "12" then ends parsing
        // source path
        {"/S \"C:\\My Files\\pack.exe\" /DEL", {.relaunched = true, .source = "C:\\My Files\\pack.exe"}},
        {"/S C:\\pack\\setup.exe /V", {.visible = true, .source = "C:\\pack\\setup.exe"}},
        {"/SC:\\pack-1\\setup.exe/N", {.source = "C:\\pack-1\\setup.exe/N"}},  // unquoted: up to a blank
        {"/S   \"D:\\no close", {.source = "D:\\no close"}},
        {"/S \"C:\\a b\"tail /F", {.force = true, .source = "C:\\a b"}},
        {"/S " + longX + " /V", {.visible = true, .source = std::string(259, 'x')}},
        {"/S \"" + longY + "\" /N", {.launch = false, .source = std::string(259, 'y')}},
        // /R only as a whole token
        {"/Rfoo", {}},
        {"/R /V", {.ignoreErrors = true, .visible = true}},
        {"/V /R", {.ignoreErrors = true, .visible = true}},
        {"/R/V", {.visible = true}},
        // parsing stops at the first word
        {"setup /A", {}},
        {"/V word /A", {.visible = true}},
        // the rest of a token is skipped, but a dash or slash starts an option
        {"/A/N", {.autorun = true, .launch = false}},
        {"/Axyz-N", {.autorun = true, .launch = false}},
        {"/X /Q /A", {.autorun = true}},
        // D needs EL behind it
        {"/D", {}},
        {"/DE", {}},
        {"/Dxel /V", {.visible = true}},
        {"/del", {.relaunched = true}},
        {"/DELETE /F", {.relaunched = true, .force = true}},
        // case, blanks, dashes
        {"/a /n /f /v /r", {.autorun = true, .force = true, .launch = false, .ignoreErrors = true, .visible = true}},
        {"    /A", {.autorun = true}},
        {"-A -n -Del", {.autorun = true, .relaunched = true, .launch = false}},
        {"/", {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("command line: [" + c.line + "]");
        SetupState s;
        InitSetupState(&s);
        snprintf(s.sourceDir, sizeof s.sourceDir, "%s", EXE);
        ParseCommandLine(c.line.c_str(), &s);
        EXPECT_EQ(c.want.autorun, s.autorunMode);
        EXPECT_EQ(c.want.language, s.continuationLanguage);
        EXPECT_EQ(c.want.relaunched, s.relaunchedCopy);
        EXPECT_EQ(c.want.force, s.forceRegistration);
        EXPECT_EQ(c.want.launch, s.launchAfterInstall);
        EXPECT_EQ(c.want.ignoreErrors, s.ignoreDataErrors);
        EXPECT_EQ(c.want.visible, s.visibleOverride);
        EXPECT_EQ(c.want.source, std::string(s.sourceDir));
    }
}

TEST(CommandLine, InitialState) {
    SetupState s;
    memset(&s, 0xAB, sizeof s);
    InitSetupState(&s);
    EXPECT_TRUE(s.launchAfterInstall);
    EXPECT_EQ(kf::OS_95, s.osFamily);
    EXPECT_FALSE(s.silent || s.previewMode || s.autorunMode || s.visibleOverride || s.userStopped);
    EXPECT_EQ(0, s.restartState);
    EXPECT_EQ(0, s.errorCode);
    EXPECT_EQ(0, s.continuationLanguage);
    EXPECT_EQ('\0', s.sourceDir[0]);
}

TEST(OsFamily, FromVersion) {
    const uint32_t WIN32S = 0, NINE_X = 1, NT = 2, CE = 3;
    struct {
        uint32_t platform, major, minor, family;
    } cases[] = {
        {NINE_X, 4, 0, kf::OS_95},
        {NINE_X, 3, 95, kf::OS_95},
        {NINE_X, 4, 10, kf::OS_98},
        {NINE_X, 4, 1, kf::OS_98},
        {NINE_X, 4, 89, kf::OS_98},
        {NINE_X, 4, 90, kf::OS_ME},
        {NINE_X, 4, 200, kf::OS_ME},
        {NINE_X, 5, 0, kf::OS_ME},
        {NT, 3, 51, kf::OS_NT4},
        {NT, 4, 0, kf::OS_NT4},
        {NT, 4, 90, kf::OS_NT4},
        {NT, 5, 0, kf::OS_2000},
        // only NT 5.0 is Windows 2000; everything newer counts as XP and later
        {NT, 5, 1, kf::OS_XP},
        {NT, 5, 2, kf::OS_XP},
        {NT, 6, 0, kf::OS_XP},
        {NT, 6, 1, kf::OS_XP},
        {NT, 6, 3, kf::OS_XP},
        {NT, 10, 0, kf::OS_XP},
        {WIN32S, 3, 10, kf::OS_95},
        {CE, 5, 0, kf::OS_95},
        {99, 6, 1, kf::OS_95},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "platform " << c.platform << " version " << c.major << "." << c.minor);
        EXPECT_EQ(c.family, OsFamilyFromVersion(c.platform, c.major, c.minor));
    }
}

TEST(PathHash, RotatesAndAddsUnsignedBytes) {
    EXPECT_EQ(0u, PathHash(""));
    EXPECT_EQ(97u * 2 + 98, PathHash("ab"));
    EXPECT_EQ(0xE9u, PathHash("\xE9"));  // bytes count as unsigned
    // long paths: the top bit comes round to bit 0 (a shift would lose it)
    // and the additions wrap at 32 bits
    EXPECT_EQ(0x7Fu, PathHash(std::string(33, '\x80').c_str()));
    EXPECT_EQ(0xFD81u, PathHash(std::string(40, '\xFF').c_str()));
    EXPECT_NE(PathHash("C:\\a\\setup.exe"), PathHash("C:\\b\\setup.exe"));
}

TEST(ExitCode, Precedence) {
    struct {
        bool failed;
        int errorCode, restartState, code;
    } cases[] = {
        {false, 0, RESTART_NONE, 0},
        {true, 0, RESTART_NONE, -1},
        {true, 31, RESTART_NONE, -1},  // an unreadable setup beats the error code
        {false, 16, RESTART_NONE, 16},
        {false, ERROR_DECLINED, RESTART_NONE, -1},
        {false, ERROR_SYSTEM, RESTART_NONE, 1000},
        {false, 0, RESTART_NEEDED, -2},  // restart needed, declined or not
        {false, 0, RESTART_AGREED, -2},
        {true, 0, RESTART_NEEDED, -2},
        {false, 22, RESTART_AGREED, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "failed " << c.failed << " error " << c.errorCode << " restart "
                                        << c.restartState);
        EXPECT_EQ(c.code, FinalExitCode(c.failed, c.errorCode, c.restartState));
    }
}

// The relaunched copy's command line adds 13 bytes to its two paths: it
// fills the whole COMMAND_SIZE buffer at 507 bytes of paths and is refused
// from 508 on, with nothing written. What fits reads back as the copy's
// own command line.
TEST(RelaunchCommand, FitsTheCommandBufferExactly) {
    const std::string copy = "C:\\Temp\\" + std::string(kf::PATH_SIZE - 1 - 8, 'c');
    const struct {
        size_t sourceLength;
        bool fits;
    } cases[] = {{4, true}, {248, true}, {249, false}, {259, false}};
    for (const auto& c : cases) {
        const std::string source = "D:\\" + std::string(c.sourceLength - 3, 's');
        SCOPED_TRACE(copy.size() + source.size());
        std::vector<char> buffer(COMMAND_SIZE + 16, '#');
        ASSERT_EQ(c.fits, RelaunchCommand(buffer.data(), copy.c_str(), source.c_str()));
        for (size_t i = COMMAND_SIZE; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]);
        if (!c.fits) {
            EXPECT_EQ('#', buffer[0]);
            continue;
        }
        const std::string line(buffer.data());
        EXPECT_EQ("\"" + copy + "\" /S\"" + source + "\" /DEL", line);
        EXPECT_EQ(copy.size() + source.size() + 12, line.size());
        SetupState s;
        InitSetupState(&s);
        ParseCommandLine(line.c_str() + copy.size() + 2, &s);
        EXPECT_EQ(source, s.sourceDir);
        EXPECT_TRUE(s.relaunchedCopy);
    }
}

}  // namespace
