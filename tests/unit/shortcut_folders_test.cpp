// Shortcuts' portable half: the folder a folder name names with its
// subfolder and depth, splitting a folder list, joining path parts within a
// path buffer, and the extension a saved link keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/shortcuts.h"
#include "base/fileio.h"
#include "kestra_format.h"

namespace {

TEST(ShortcutFolder, NamesShellFolderSubfolderAndDepth) {
    struct Case {
        const char* text;
        bool allUsers;
        int folder;
        bool quickLaunch;
        const char* subfolder;
        int depth;
    } cases[] = {
        {"", false, SHELL_PROGRAMS, false, "", 0},
        {"", true, SHELL_COMMON_PROGRAMS, false, "", 0},
        {"App", false, SHELL_PROGRAMS, false, "App", 0},
        {"Vendor\\App\\Tools", true, SHELL_COMMON_PROGRAMS, false, "Vendor\\App\\Tools", 2},
        {"#Start Menu#", false, SHELL_START_MENU, false, "", 0},
        {"#start menu#\\Tools\\Extra", false, SHELL_START_MENU, false, "Tools\\Extra", 1},
        {"#Start Menu#Tools", true, SHELL_COMMON_START_MENU, false, "Tools", 0},  // the backslash is optional
        {"#Start Menu#\\\\x", false, SHELL_START_MENU, false, "\\x", 1},          // only one is dropped
        {"#Startup#", false, SHELL_STARTUP, false, "", 0},
        {"#STARTUP#", true, SHELL_COMMON_STARTUP, false, "", 0},
        {"#Startup#\\Sub", false, SHELL_PROGRAMS, false, "#Startup#\\Sub", 1},  // must stand alone
        {"#QuickLaunch#", false, SHELL_APP_DATA, true, "", 0},
        {"#quicklaunch#", true, SHELL_COMMON_APP_DATA, true, "", 0},
        {"#QuickLaunch#x", false, SHELL_PROGRAMS, false, "#QuickLaunch#x", 0},
        {"#Desktop#", false, SHELL_DESKTOP, false, "", 0},
        {"#Desktop#\\Games", true, SHELL_COMMON_DESKTOP, false, "Games", 0},
        {"#Desktop", false, SHELL_PROGRAMS, false, "#Desktop", 0},
        {"Start Menu", false, SHELL_PROGRAMS, false, "Start Menu", 0},
    };
    for (const Case& c : cases) {
        ShortcutFolder text;
        ParseShortcutFolder(c.text, c.allUsers, &text);
        EXPECT_EQ(text.shellFolder, c.folder) << c.text;
        EXPECT_EQ(text.quickLaunch, c.quickLaunch) << c.text;
        EXPECT_STREQ(text.subfolder, c.subfolder) << c.text;
        EXPECT_EQ(text.depth, c.depth) << c.text;
    }
}

TEST(ShortcutFolder, CountsBackslashesByCharacter) {
    // in code page 932, 0x95 0x5C is one character whose second byte is a backslash
    SetLeadBytePage(932);
    ShortcutFolder text;
    ParseShortcutFolder("#Start Menu#\\\x95\x5C\\x", false, &text);
    EXPECT_EQ(text.depth, 1);
    SetLeadBytePage(0);
    ParseShortcutFolder("#Start Menu#\\\x95\x5C\\x", false, &text);
    EXPECT_EQ(text.depth, 2);
}

std::vector<std::string> Split(const char* list, size_t capacity = kf::PATH_SIZE) {
    std::vector<std::string> pieces;
    std::string out(capacity, '\x55');
    for (const char* cursor = list; TakeShortcutFolder(&cursor, &out[0], capacity);) pieces.push_back(out.c_str());
    return pieces;
}

TEST(FolderList, SplitsAtSemicolonsAndEndsAtATrailingOne) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split(""), V{""});  // an empty list: the Programs menu itself
    EXPECT_EQ(Split("App"), V{"App"});
    EXPECT_EQ(Split("#Start Menu#\\A;Tools"), (V{"#Start Menu#\\A", "Tools"}));
    EXPECT_EQ(Split("A;B;"), (V{"A", "B"}));
    EXPECT_EQ(Split(";"), V{""});
    EXPECT_EQ(Split(";A"), (V{"", "A"}));
    EXPECT_EQ(Split("A;;B"), (V{"A", "", "B"}));
    EXPECT_EQ(Split("abcdef;gh", 4), (V{"abc", "gh"}));  // cut at the capacity, the next one still found
}

TEST(PathParts, JoinWithOneBackslashOrRefuse) {
    char path[kf::PATH_SIZE] = "C:\\Menu";
    EXPECT_TRUE(AppendPathPart(path, "Tools\\x.lnk"));
    EXPECT_STREQ(path, "C:\\Menu\\Tools\\x.lnk");
    CopyText(path, "C:\\", sizeof path);
    EXPECT_TRUE(AppendPathPart(path, "x.lnk"));
    EXPECT_STREQ(path, "C:\\x.lnk");
    CopyText(path, "C:\\Menu", sizeof path);
    EXPECT_TRUE(AppendPathPart(path, ""));
    EXPECT_STREQ(path, "C:\\Menu\\");

    std::string longFolder = "C:\\" + std::string(250, 'f');
    CopyText(path, longFolder.c_str(), sizeof path);
    EXPECT_TRUE(AppendPathPart(path, "12345"));  // 259 characters: the last that fit
    EXPECT_EQ(TextLength(path), kf::PATH_SIZE - 1);
    CopyText(path, longFolder.c_str(), sizeof path);
    EXPECT_FALSE(AppendPathPart(path, "123456"));  // not cut into another name
    EXPECT_EQ(path, longFolder);
}

TEST(SavedName, TakesTheSavedExtensionWhenItIsNotLonger) {
    struct Case {
        const char* requested;
        const char* saved;
        const char* result;
    } cases[] = {
        {"C:\\Menu\\Dos.lnk", "C:\\Menu\\Dos.pif", "C:\\Menu\\Dos.pif"},
        {"C:\\Menu\\App.lnk", "C:\\Menu\\App.lnk", "C:\\Menu\\App.lnk"},
        {"C:\\Menu\\App.lnk", "C:\\Menu\\App.ln", "C:\\Menu\\App.ln"},
        {"C:\\Menu\\App.lnk", "C:\\Menu\\App.link", "C:\\Menu\\App.lnk"},  // longer: kept
        {"C:\\Menu\\App", "C:\\Menu\\App.pif", "C:\\Menu\\App"},           // nothing to replace
        {"C:\\Menu\\App.lnk", "C:\\Menu\\App", "C:\\Menu\\App.lnk"},
        // only the last component's extension counts, never a dot in a folder
        {"C:\\App.v2\\Link", "C:\\App.v2\\Link.pif", "C:\\App.v2\\Link"},
        {"C:\\Menu\\App.lnk", "C:\\A.b\\App", "C:\\Menu\\App.lnk"},
    };
    for (const Case& c : cases) {
        char path[kf::PATH_SIZE];
        CopyText(path, c.requested, sizeof path);
        AdoptSavedExtension(path, c.saved);
        EXPECT_STREQ(path, c.result) << c.requested << " saved as " << c.saved;
    }
}

}  // namespace
