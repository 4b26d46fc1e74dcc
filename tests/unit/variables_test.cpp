// '#' variables: expansion over a fake system (measure vs expand, tokens kept
// or emptied, unpaired '#', the work area and capacity cuts, in place) and
// the path transforms of the folder fallbacks.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "engine/variables.h"
#include "base/fileio.h"
#include "kestra_format.h"

namespace {

// The fake system: a few folders; "#AppData#" is a folder the shell cannot
// supply, so its token stays. Every other name expands to nothing.
std::string g_installDir = "C:\\Programs\\Kestra";
int g_lookups = 0;

bool FakeLookup(const char* name, size_t nameLength, char* value) {
    ++g_lookups;
    const char* v = "";
    switch (FindVariable(name, nameLength)) {
    case VAR_WINDOWS: v = "C:\\WINDOWS\\"; break;  // trailing backslash dropped
    case VAR_TEMP_DIR: v = "C:\\"; break;          // a root keeps it
    case VAR_SOURCE_DIR: v = "D:"; break;
    case VAR_INSTALL_DIR: v = g_installDir.c_str(); break;
    case VAR_APP_DATA: return false;
    case VAR_DATE: v = "#Windows#"; break;  // values are not expanded again
    default: break;
    }
    strcpy(value, v);
    return true;
}

std::string Expand(const std::string& text) {
    uint32_t measured = ExpandVariablesWith(FakeLookup, nullptr, text.c_str(), 0);
    std::string out(measured + 1, '\x55');
    uint32_t length = ExpandVariablesWith(FakeLookup, &out[0], text.c_str(), measured + 1);
    EXPECT_EQ(measured, length) << text;
    EXPECT_EQ(strlen(out.c_str()), length) << text;
    return out.substr(0, length);
}

TEST(Variables, ExpandsTokensAndMeasuresTheSameLength) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"no tokens", "no tokens"},
        {"#InstallDir#\\readme.txt", "C:\\Programs\\Kestra\\readme.txt"},
        {"#installdir#\\readme.txt", "C:\\Programs\\Kestra\\readme.txt"},
        {"#INSTALLDIR#", "C:\\Programs\\Kestra"},
        {"#Windows#\\x", "C:\\WINDOWS\\x"},
        {"#TempDir#x", "C:\\x"},
        {"#SourceDir#\\a #Windows#", "D:\\a C:\\WINDOWS"},
        {"#Date#", "#Windows#"},
        // unknown names, the user texts and an empty name stand for nothing
        {"#Nope#x", "x"},
        {"#UserName#|#UserCompany#|#UserEmail#|#UserInfo#", "|||"},
        {"A##B", "AB"},
        {"####", ""},
        {"#Install Dir#", ""},
        {"#InstallDirX#", ""},
        {"#InstallDi#", ""},
        // a folder with no value keeps its token, both signs included
        {"#AppData#\\x", "#AppData#\\x"},
        {"a#AppData##AppData#b", "a#AppData##AppData#b"},
        // a '#' without a partner stays with the text after it
        {"A#B", "A#B"},
        {"#", "#"},
        {"x#", "x#"},
        {"#InstallDir#\\#x", "C:\\Programs\\Kestra\\#x"},
        {"###", "#"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, Expand(c.text)) << c.text;
}

TEST(Variables, TokensAreSplitFromLeftToRight) {
    // "#a#InstallDir#" pairs "#a#" first; "InstallDir#" is then unpaired text.
    EXPECT_EQ("InstallDir#", Expand("#a#InstallDir#"));
    g_lookups = 0;
    Expand("#a#b#c#");  // two tokens per pass, measure and expand
    EXPECT_EQ(4, g_lookups);
}

TEST(Variables, CapacityCutsTheDestinationButNotTheLength) {
    const char* text = "#InstallDir#\\x";  // 20 characters expanded
    const std::string full = "C:\\Programs\\Kestra\\x";
    for (uint32_t capacity : {1u, 2u, 5u, 19u, 20u, 21u, 22u}) {
        char out[32];
        memset(out, 'Z', sizeof out);
        EXPECT_EQ(full.size(), ExpandVariablesWith(FakeLookup, out, text, capacity));
        size_t kept = capacity - 1 < full.size() ? capacity - 1 : full.size();
        EXPECT_EQ(full.substr(0, kept), std::string(out)) << capacity;
        for (size_t i = capacity; i < sizeof out; ++i) ASSERT_EQ('Z', out[i]) << capacity;
    }
    char untouched[4] = "abc";
    EXPECT_EQ(full.size(), ExpandVariablesWith(FakeLookup, untouched, text, 0));
    EXPECT_STREQ("abc", untouched);
}

TEST(Variables, ExpandsInPlaceGrowingAndShrinking) {
    char path[kf::PATH_SIZE];
    strcpy(path, "#InstallDir#\\bin");
    EXPECT_EQ(22u, ExpandVariablesWith(FakeLookup, path, path, kf::PATH_SIZE));
    EXPECT_STREQ("C:\\Programs\\Kestra\\bin", path);

    strcpy(path, "#Nope##SourceDir#\\setup.exe");
    EXPECT_EQ(12u, ExpandVariablesWith(FakeLookup, path, path, kf::PATH_SIZE));
    EXPECT_STREQ("D:\\setup.exe", path);

    // Growth past the buffer is cut at its end, terminated.
    g_installDir = std::string(200, 'i');
    strcpy(path, "#InstallDir#\\#InstallDir#");
    EXPECT_EQ(401u, ExpandVariablesWith(FakeLookup, path, path, kf::PATH_SIZE));
    EXPECT_EQ(kf::PATH_SIZE - 1, strlen(path));
    EXPECT_EQ(std::string(200, 'i') + "\\" + std::string(58, 'i'), path);
    g_installDir = "C:\\Programs\\Kestra";
}

TEST(Variables, ResultIsCutAtTheWorkArea) {
    // Each token adds 250 characters; 300 of them would need 75,000.
    g_installDir = std::string(250, 'v');
    std::string text;
    for (int i = 0; i < 300; ++i) text += "#InstallDir#";
    uint32_t measured = ExpandVariablesWith(FakeLookup, nullptr, text.c_str(), 0);
    EXPECT_EQ(EXPAND_WORK_SIZE - 1, measured);
    std::string out(EXPAND_WORK_SIZE + 10, 'Z');
    EXPECT_EQ(measured, ExpandVariablesWith(FakeLookup, &out[0], text.c_str(), static_cast<uint32_t>(out.size())));
    EXPECT_EQ(std::string(EXPAND_WORK_SIZE - 1, 'v'), out.c_str());
    // Plain text longer than the work area is cut the same way.
    std::string plain(70000, 'p');
    EXPECT_EQ(EXPAND_WORK_SIZE - 1, ExpandVariablesWith(FakeLookup, nullptr, plain.c_str(), 0));
    g_installDir = "C:\\Programs\\Kestra";
}

TEST(Variables, NamesMatchWholeAndIgnoreCase) {
    struct Case {
        const char* name;
        VariableId id;
    };
    const Case cases[] = {
        {"Program Files", VAR_PROGRAM_FILES},
        {"PROGRAM FILES", VAR_PROGRAM_FILES},
        {"programfiles", VAR_UNKNOWN},
        {"allusersappdata", VAR_ALL_USERS_APP_DATA},
        {"AllUsersDir", VAR_ALL_USERS_DIR},
        {"AllUsers", VAR_UNKNOWN},
        {"localAppData", VAR_LOCAL_APP_DATA},
        {"AppData", VAR_APP_DATA},
        {"date", VAR_DATE},
        {"Dat", VAR_UNKNOWN},
        {"", VAR_UNKNOWN},
        {"#Date#", VAR_UNKNOWN},
    };
    for (const Case& c : cases) EXPECT_EQ(c.id, FindVariable(c.name, strlen(c.name))) << c.name;
    // The length bounds the name: the text need not end there.
    EXPECT_EQ(VAR_SYSTEM, FindVariable("System#rest", 6));
}

TEST(Variables, PathTailsOfTheFolderFallbacks) {
    struct Case {
        const char* path;
        int components;
        const char* tail;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\Documents and Settings\\ann\\Application Data", 1, "\\Local Settings\\Application Data",
         "C:\\Documents and Settings\\ann\\Local Settings\\Application Data"},
        {"C:\\Documents and Settings\\ann\\Application Data", 2, "\\All Users\\Application Data",
         "C:\\Documents and Settings\\All Users\\Application Data"},
        {"C:\\Documents and Settings\\ann\\Application Data", 2, "\\All Users",
         "C:\\Documents and Settings\\All Users"},
        {"C:\\Documents and Settings\\All Users\\Application Data", 1, "", "C:\\Documents and Settings\\All Users"},
        {"C:\\x", 1, "", "C:"},
        {"C:\\x", 2, "\\All Users", "c:\\"},
        {"nobackslash", 1, "", "c:\\"},
        {"", 1, "\\tail", "c:\\"},
    };
    for (const Case& c : cases) {
        char path[kf::PATH_SIZE];
        strcpy(path, c.path);
        ReplacePathTail(path, c.components, c.tail);
        EXPECT_STREQ(c.expected, path) << c.path << " / " << c.components;
    }
    char longPath[kf::PATH_SIZE];
    memset(longPath, 'a', 250);
    strcpy(longPath + 250, "\\b");
    ReplacePathTail(longPath, 1, "\\Local Settings\\Application Data");
    EXPECT_EQ(kf::PATH_SIZE - 1, strlen(longPath));
}

TEST(Variables, ReplaceExtension) {
    struct Case {
        const char* path;
        const char* suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"C:\\a\\setup.exe", ".tmp", "C:\\a\\setup.tmp"},
        {"C:\\a\\archive.tar.gz", ".bak", "C:\\a\\archive.tar.bak"},
        {"C:\\a.dir\\file", ".bak", "C:\\a.dir\\file.bak"},
        {"C:\\a\\file.", ".x", "C:\\a\\file.x"},
        {"file", ".x", "file.x"},
        {".profile", ".x", ".x"},
    };
    for (const Case& c : cases) {
        char path[kf::PATH_SIZE];
        strcpy(path, c.path);
        ReplaceExtension(path, c.suffix, sizeof path);
        EXPECT_STREQ(c.expected, path) << c.path;
    }
    char small[8] = "ab.c";
    ReplaceExtension(small, ".longer", sizeof small);
    EXPECT_STREQ("ab.long", small);
}

TEST(Variables, DateValue) {
    char out[24];
    FormatDateValue(2024, 3, 15, out);
    EXPECT_STREQ("20240315", out);
    FormatDateValue(1999, 12, 31, out);
    EXPECT_STREQ("19991231", out);
    FormatDateValue(0, 0, 0, out);
    EXPECT_STREQ("0", out);
}

}  // namespace
