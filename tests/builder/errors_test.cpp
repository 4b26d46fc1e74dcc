// Every mistake in a description is reported once, naming the file, the
// line, the field and the reason, and leaves no output behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/error.h"
#include "fixture.h"
#include "look/catalogue.h"
#include "package/codepage.h"
#include "package/package.h"
#include "write/staged_file.h"

namespace kbt {
namespace {

// Feeds faulty descriptions, sources and setup program images to the builder and checks the error
// it throws and what is left in the folder. LoadPackage reports mistakes in the description and
// collects warnings; BuildSetup reports those in the image, the output name and the packing;
// BuildPackage goes the whole way for the table of mistakes. The tests work in temporary folders,
// and several compare the contents before and after, so that a leftover or changed file counts as
// a failure. The last tests cover staged output files, also under signals, and the placeholders,
// lengths and code page of the built-in texts.
struct ErrorCase {
    const char* title;
    std::string toml;
    int line;
    const char* field;   // a part of the field the message names
    const char* reason;  // a part of the reason
};

std::string ManyLanguages(int n) {
    std::string toml;
    for (int i = 0; i < n; ++i) toml += "[[language]]\nid = \"l" + std::to_string(i) + "\"\n";
    return toml;
}

// Each row must fail for its own reason, so the rest of it has to be sound. The rows can count on
// a.txt with the 5 bytes of "alpha" and on stub.exe, the setup program image that BuildPackage
// writes; missing.txt and side.png are absent on purpose.
std::vector<ErrorCase> Cases() {
    std::string longName(300, 'n');
    return {
        {"syntax", "[package]\nname = \"x\n", 2, "", ""},
        {"unknown root key", "[package]\nname = \"x\"\n[extras]\nx = 1\n", 3, "extras", "unknown key \"extras\""},
        {"unknown package key", "[package]\nname = \"x\"\ncolour = 3\n", 3, "package.colour", "unknown key"},
        {"unknown file key", "[[file]]\nsource = \"a.txt\"\ntarget_dir = \"x\"\n", 3, "file[1].target_dir",
         "unknown key"},
        {"missing source", "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = \"missing.txt\"\n", 4, "file[2].source",
         "no such file"},
        {"no source", "[[file]]\nname = \"a.txt\"\n", 1, "file[1]", "needs a source"},
        {"wrong type", "[wizard]\nwidth = \"wide\"\n", 2, "wizard.width", "expected an integer"},
        {"out of range", "[wizard]\nheight = 5\n", 2, "wizard.height", "out of range"},
        {"unknown name", "[[file]]\nsource = \"a.txt\"\ntarget = \"attic\"\n", 3, "file[1].target",
         "unknown value \"attic\""},
        {"unknown flag", "[[file]]\nsource = \"a.txt\"\nflags = [\"fast\"]\n", 3, "file[1].flags", "unknown name"},
        {"unknown compression", "[package]\ncompression = \"xz\"\n", 2, "package.compression",
         "expected \"zlib\", \"bzip2\", \"lzma\" or \"auto\""},
        {"seventeen languages", ManyLanguages(17), 33, "language[17]", "more than 16 languages"},
        {"language twice", "[[language]]\nid = \"en\"\n[[language]]\nid = \"en\"\n", 3, "language[2]", "given twice"},
        {"path too long", "[[file]]\nsource = \"a.txt\"\nname = \"" + longName + "\"\n", 3, "file[1].name",
         "300 bytes is too long (at most 259)"},
        {"fifteen pages", "[package]\npages = [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]\n", 2, "package.pages", "at most 14"},
        {"no icon file", "[package]\nsetup_icon = \"a.txt\"\n", 2, "package.setup_icon",
         "a.txt: too short for an icon file (5 bytes)"},
        {"copyright too long", "[package]\ncopyright = \"" + std::string(1001, 'c') + "\"\n", 2, "package.copyright",
         "too long for the setup file's version resource"},
        {"text too long for its buffer", "[languages.en]\ntexts.destination.8 = \"" + std::string(95, 'x') + " %d\"\n",
         2, "languages.en.texts.destination.8", "too long (at most 90)"},
        {"wrong placeholder", "[languages.en]\ntexts.\"7.33\" = \"Run %d?\"\n", 2, "texts.7.33", "\"%d\" does not fit"},
        {"two placeholders", "[languages.en]\ntexts.messages.16 = \"%s and %s\"\n", 2, "messages.16",
         "more than one %s"},
        {"not in the code page", "[languages.en]\ntexts.\"7.0\" = \"Ł\"\n", 2, "texts.7.0",
         "cannot be written in code page 1252"},
        {"unknown text section", "[languages.en]\ntexts.attic.0 = \"x\"\n", 2, "texts.attic", "unknown text section"},
        {"download without base", "[[file]]\nsource = \"a.txt\"\ndownload = true\n", 3, "file[1].download",
         "needs download_base"},
        {"package-wide download without base", "[package]\ndownload = true\n[[file]]\nsource = \"a.txt\"\n", 2,
         "package.download", "needs download_base"},
        {"download of an item not stored",
         "[package]\ndownload_base = \"https://x/p\"\n[[file]]\nname = \"a.txt\"\nflags = [\"from-source\"]\n"
         "download = true\n",
         6, "file[1].download", "nothing to download"},
        {"download of a delta",
         "[package]\ndownload_base = \"https://x/p\"\n[[file]]\nsource = \"a.txt\"\npatch_from = \"a.txt\"\n"
         "download = true\n",
         6, "file[1].download", "a delta is not downloaded"},
        {"volume name from the base", "[package]\ndownload_base = \"http://host:8000\"\n", 2, "package.download_base",
         "\"host:8000\", names the volume files"},
        {"privileges of no kind", "[package]\nprivileges = \"root\"\n", 2, "package.privileges",
         "expected \"admin\" or \"user\""},
        // what a per-user package cannot do, each at its line
        {"user: Program Files", "[package]\nprivileges = \"user\"\ninstall_dir = \"#Program Files#\\\\X\"\n", 3,
         "package.install_dir", "the install folder lies in #Program Files#, which needs administrators"},
        {"user: system folder",
         "[package]\nprivileges = \"user\"\n[[file]]\nsource = \"a.txt\"\ntarget = \"shared-system\"\n", 3, "file[1]",
         "system folder"},
        {"user: shared count",
         "[package]\nprivileges = \"user\"\n[[file]]\nsource = \"a.txt\"\nflags = [\"shared-count\"]\n", 3, "file[1]",
         "HKLM"},
        {"user: uninstall list", "[package]\nprivileges = \"user\"\nflags = [\"register-uninstall\"]\n", 3,
         "package.flags", "list of programs"},
        {"user: machine key",
         "[package]\nprivileges = \"user\"\nremember_registry = { root = \"HKLM\", key = \"Software\\\\X\" }\n", 3,
         "remember_registry", "outside HKCU"},
        {"user: machine registry entry",
         "[package]\nprivileges = \"user\"\n[[registry]]\nroot = \"HKLM\"\nkey = \"Software\\\\X\"\nname = "
         "\"v\"\nvalue = \"1\"\n",
         4, "registry[1].root", "a registry entry outside HKCU, which needs administrators"},
        {"user: INI file in the Windows folder",
         "[package]\nprivileges = \"user\"\n[[ini]]\nfile = \"#Windows#\\\\x.ini\"\nsection = \"s\"\nkey = "
         "\"k\"\nvalue = \"v\"\n",
         4, "ini[1].file", "an INI file in #Windows#"},
        {"user: all users",
         "[package]\nprivileges = \"user\"\n[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", all_users = true }\n",
         3, "file[1]", "every user"},
        {"unknown language of a file", "[[file]]\nsource = \"a.txt\"\nlanguages = [\"fr\"]\n", 3, "file[1].languages",
         "unknown language \"fr\""},
        {"custom without folder", "[[file]]\nsource = \"a.txt\"\ntarget = \"custom\"\n", 3, "file[1].target",
         "needs a folder"},
        {"folders where only a name counts",
         "[[file]]\nsource = \"a.txt\"\nname = \"x\\\\a.txt\"\ntarget = \"windows\"\n", 3, "file[1].name",
         "uses only the file name"},
        {"parent folder", "[[file]]\nsource = \"a.txt\"\nname = \"../a.txt\"\n", 3, "file[1].name", "\"..\""},
        {"shortcut without a name", "[[file]]\nsource = \"a.txt\"\nmenu = { folders = [\"App\"] }\n", 3, "file[1].menu",
         "needs a name"},
        {"shortcut name with a folder", "[[file]]\nsource = \"a.txt\"\ndesktop = { name = \"Tools\\\\App\" }\n", 3,
         "file[1].desktop.name", "without folders"},
        {"two folders in one", "[[file]]\nsource = \"a.txt\"\nmenu = { name = \"A\", folders = [\"X;Y\"] }\n", 3,
         "file[1].menu.folders", "\";\""},
        {"icon index of a desktop shortcut",
         "[[file]]\nsource = \"a.txt\"\ndesktop = { name = \"A\", icon_index = 2 }\n", 3, "file[1].desktop.icon_index",
         "unknown key"},
        {"remember flag without a place", "[package]\nflags = [\"remember-registry\"]\n", 2, "package.flags",
         "needs a remember_registry table"},
        {"delete without wait",
         "[[file]]\nsource = \"a.txt\"\nrun = { when = \"end-of-setup\", delete_after = true }\n", 3,
         "file[1].run.delete_after", "needs wait"},
        {"document waited for",
         "[[file]]\nsource = \"a.txt\"\nrun = { when = \"end-of-setup\", document = true, wait = true }\n", 3,
         "file[1].run.wait", "not waited for"},
        {"document with arguments",
         "[[file]]\nsource = \"a.txt\"\nrun = { when = \"launch\", document = true, arguments = \"/x\" }\n", 3,
         "file[1].run.arguments", "no arguments"},
        {"version without its flag", "[[file]]\nsource = \"a.txt\"\nversion = \"1.0.0.0\"\n", 3, "file[1].version",
         "only stored with check-version"},
        {"check-version without a version", "[[file]]\nsource = \"a.txt\"\nflags = [\"check-version\"]\n", 3,
         "file[1].flags", "no version resource"},
        {"volume too small", "[package]\nvolume_size = 100\n", 2, "package.volume_size", "4096 bytes to 4 GiB"},
        {"volume smaller than the head", "[package]\nvolume_size = \"5KB\"\n[[file]]\nsource = \"a.txt\"\n", 2,
         "package.volume_size", "volume_size must be larger"},
        {"uninstaller without image or default", "[uninstaller]\nname = \"u.exe\"\n", 1, "uninstaller",
         "kestra-uninstall.exe is not beside the setup program"},
        {"uninstaller no program", "[uninstaller]\nimage = \"a.txt\"\n", 2, "uninstaller.image",
         "not a Windows program"},
        {"uninstaller of [package] no program", "[package]\nuninstaller = \"a.txt\"\n", 2, "package.uninstaller",
         "a.txt: not a Windows program"},
        {"uninstaller given twice", "[package]\nuninstaller = \"a.txt\"\n[uninstaller]\nimage = \"b.exe\"\n", 4,
         "uninstaller.image", "the uninstaller is given twice"},
        {"icon outside the install folder", "[package]\nicon = \"..\\\\x.exe\"\n", 2, "package.icon",
         "a file of the install folder"},
        {"icon with a variable", "[package]\nicon = \"#System#\\\\x.exe\"\n", 2, "package.icon",
         "a file of the install folder"},
        {"version with an unknown variable", "[package]\nversion = \"#Versoin#\"\n", 2, "package.version",
         "unknown folder variable"},
        {"uninstall name below another key", "[package]\nuninstall_name = \"Acme\\\\App\"\n", 2,
         "package.uninstall_name", "a backslash"},
        {"uninstaller text unknown", "[languages.en]\nuninstall_texts = { attic = \"x\" }\n", 2,
         "uninstall_texts.attic", "unknown uninstaller text"},
        {"uninstaller text names the package twice",
         "[languages.en]\nuninstall_texts = { question = \"Remove %s (%s)?\" }\n", 2, "uninstall_texts.question",
         "has it 2 times"},
        {"uninstaller text without the package", "[package]\nuninstall_texts = { 6 = \"%s has no log\" }\n", 2,
         "package.uninstall_texts.6", "names no package"},
        {"uninstaller caption too long", "[languages.de]\nuninstall_texts = { caption = \"" + longName + "\" }\n", 2,
         "uninstall_texts.caption", "300 bytes is too long (at most 259)"},
        {"source of a file left on the media", "[[file]]\nsource = \"a.txt\"\nflags = [\"on-source\"]\n", 2,
         "file[1].source", "leave out source"},
        {"unknown control kind", "[pages.welcome]\ncontrols = [ { kind = \"slider\", id = 1, rect = [0, 0, 1, 1] } ]\n",
         2, "pages.welcome.controls[1].kind", "unknown value \"slider\""},
        {"control without its rectangle", "[pages.welcome]\ncontrols = [ { kind = \"static\", id = 1000 } ]\n", 2,
         "pages.welcome.controls[1]", "rect = [left, top, right, bottom]"},
        {"rectangle inside out",
         "[pages.ready]\nadd_controls = [ { kind = \"static\", id = 9, rect = [10, 10, 5, 20] } ]\n", 2,
         "pages.ready.add_controls[1].rect", "right must not be left of left"},
        {"style of another kind",
         "[wizard]\nbar_controls = [ { kind = \"static\", id = 1, rect = [0, 0, 9, 9], "
         "style = [\"default\"] } ]\n",
         2, "wizard.bar_controls[1].style", "\"default\": applies to buttons only"},
        {"interactive label",
         "[pages.welcome]\ncontrols = [ { kind = \"static\", id = 1, rect = [0, 0, 1, 1], "
         "interactive = true } ]\n",
         2, "controls[1].interactive", "only a \"rich\" text"},
        {"unknown page", "[pages.lobby]\nheader_height = 30\n", 1, "pages.lobby", "unknown page"},
        {"side panel wider than the wizard", "[wizard]\nside_width = 600\n", 2, "wizard.side_width",
         "leaves no room in a wizard 497 wide"},
        {"header left without room by the wizard's size", "[wizard]\nheight = 150\nbar_height = 100\n", 3,
         "wizard.bar_height", "the header of 58 pixels leaves no room above the bar"},
        {"button bar as tall as the wizard", "[wizard]\nbar_height = 386\n", 2, "wizard.bar_height", "leave room"},
        {"picture that is none", "[wizard]\nheader_picture = \"a.txt\"\n", 2, "wizard.header_picture",
         "a.txt: neither a BMP nor a PNG file"},
        {"missing picture", "[pages.finish]\nside_picture = \"side.png\"\n", 2, "pages.finish.side_picture",
         "no such file"},
        {"unknown built-in texts", "[languages.es]\ntexts_from = \"xx\"\n", 2, "languages.es.texts_from",
         "no built-in texts for \"xx\"; there are \"en\", \"de\", \"fr\""},
        {"title font without a title", "[backdrop]\ntitle_font = { size = 20 }\n", 2, "backdrop.title_font",
         "no title"},
        // target names Windows refuses or reads as something else
        {"device name", "[[file]]\nsource = \"a.txt\"\nname = \"CON\"\n", 3, "file[1].name", "device con"},
        {"device name with an extension", "[[file]]\nsource = \"a.txt\"\nname = \"docs/nul.txt\"\n", 3, "file[1].name",
         "device nul"},
        {"serial port", "[[file]]\nsource = \"a.txt\"\nname = \"com1\"\n", 3, "file[1].name", "device com1"},
        {"printer port in a folder name", "[[folder]]\nname = \"Lpt9.x\\\\sub\"\n", 2, "folder[1].name", "device lpt9"},
        {"pipe", "[[file]]\nsource = \"a.txt\"\nname = \"a|b.txt\"\n", 3, "file[1].name", "\"|\""},
        {"wildcard", "[[file]]\nsource = \"a.txt\"\nname = \"a*.txt\"\n", 3, "file[1].name", "\"*\""},
        {"quote", "[[file]]\nsource = \"a.txt\"\nname = \"a\\\"b\"\n", 3, "file[1].name", "\"\"\""},
        {"trailing dot", "[[file]]\nsource = \"a.txt\"\nname = \"readme.\"\n", 3, "file[1].name", "dot or blank"},
        {"trailing blank of a folder", "[[file]]\nsource = \"a.txt\"\nname = \"docs \\\\a.txt\"\n", 3, "file[1].name",
         "dot or blank"},
        {"control character", "[[file]]\nsource = \"a.txt\"\nname = \"a\\tb.txt\"\n", 3, "file[1].name",
         "control character"},
        {"parent in the middle", "[[file]]\nsource = \"a.txt\"\nname = \"d/../../a.txt\"\n", 3, "file[1].name",
         "\"..\""},
        {"drive", "[[file]]\nsource = \"a.txt\"\nname = \"c:a.txt\"\n", 3, "file[1].name", "relative"},
        {"uninstaller under a device name", "[uninstaller]\nimage = \"stub.exe\"\nname = \"aux.exe\"\n", 3,
         "uninstaller.name", "device aux"},
        // two items that are one file on Windows
        {"same target twice", "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = \"a.txt\"\n", 3, "file[2]",
         "as file[1] (line 1)"},
        {"same target in another case",
         "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = \"a.txt\"\nname = \"A.TXT\"\n", 3, "file[2]",
         "without case"},
        {"slash and backslash",
         "[[file]]\nsource = \"a.txt\"\nname = \"d/x.txt\"\n[[file]]\nsource = \"a.txt\"\nname = \"D\\\\X.txt\"\n", 4,
         "file[2]", "as file[1] (line 1)"},
        {"flat and whole name in one folder",
         "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = \"a.txt\"\ntarget = \"install-dir-flat\"\n", 3, "file[2]",
         "as file[1] (line 1)"},
        {"a file over the uninstaller",
         "[uninstaller]\nimage = \"stub.exe\"\n[[file]]\nsource = \"a.txt\"\nname = "
         "\"Uninstall.EXE\"\n",
         3, "file[1]", "as uninstaller (line 1)"},
        {"text past the catalogue", "[languages.en]\ntexts.welcome.99 = \"x\"\n", 2, "texts.welcome.99",
         "has texts 0 to 5"},
        {"message past the catalogue", "[package]\ntexts.\"7.37\" = \"x\"\n", 2, "texts.7.37", "has texts 0 to 36"},
        {"misspelt source", "[[file]]\nsouce = \"a.txt\"\n", 2, "file[1].souce", "unknown key \"souce\""},
        {"source that is a folder", "[[file]]\nsource = \".\"\n", 2, "file[1].source", "a folder, not a file"},
        {"time that is no time", "[[file]]\nsource = \"a.txt\"\ntime = \"yesterday\"\n", 3, "file[1].time",
         "bare or quoted"},
        {"backdrop image that is none", "[backdrop]\nimages = [ { file = \"a.txt\", screen = [800, 600] } ]\n", 2,
         "backdrop.images[1].file", "neither a BMP nor a PNG"},
    };
}

// Mistakes a build goes on with: each warning names where it comes from.
TEST(Warnings, NameWhatTheWizardWouldShowAmiss) {
    struct Case {
        const char* title;
        std::string toml;
        int line;
        const char* field;
        const char* reason;  // empty: no warning at all
    } cases[] = {
        {"built-in texts", "[languages.en]\n[languages.de]\n[languages.fr]\n", 0, "", ""},
        {"a language without built-in texts", "[languages.es]\n", 1, "languages.es",
         "no built-in texts for \"es\": 69 texts its wizard shows stay in English (0.0, 0.1, 0.2"},
        {"built-in texts named for it", "[languages.es]\ntexts_from = \"fr\"\n", 0, "", ""},
        {"agreement without license", "[package]\npages = [\"welcome\", \"agreement\", \"finish\"]\n", 0, "language",
         "the Agreement page has no license to show"},
        {"folder box of another kind",
         "[pages.destination]\ncontrols = [ { kind = \"static\", id = 1004, rect = [0, 0, 10, 10] } ]\n", 1,
         "pages.destination", "control 1004 of the destination page is static, but the page uses it as the folder box"},
        {"agreement without its buttons", "[pages.agreement]\ncontrols = []\n", 1, "pages.agreement",
         "the agreement page has no control 1002 (the accept button)"},
        {"downloads over plain http", "[package]\ndownload_base = \"HTTP://example.com/app\"\n", 2,
         "package.download_base", "plain http"},
        {"downloads over https", "[package]\ndownload_base = \"https://example.com/app\"\n", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        kb::Package package = kb::LoadPackage(dir.Write("package.toml", c.toml));
        if (!*c.reason) {
            EXPECT_TRUE(package.warnings.empty()) << package.warnings.front().reason;
            continue;
        }
        // A description may raise several warnings, so the wanted one is looked up by its reason
        // and the others are let pass.
        auto it = std::find_if(package.warnings.begin(), package.warnings.end(),
                               [&](const kb::Warning& w) { return w.reason.find(c.reason) != std::string::npos; });
        // Fatal, since the lines below dereference the iterator. The message falls back to "none"
        // because front() needs a warning to show.
        ASSERT_NE(it, package.warnings.end()) << (package.warnings.empty() ? "none" : package.warnings.front().reason);
        EXPECT_EQ(it->where.line, c.line);
        // Unlike the field of an error in the tables of mistakes, this one must match as a whole.
        EXPECT_EQ(it->where.field, c.field);
    }
}

// A flag the setup program would pass over for the item's target.
TEST(Warnings, SharedCountOnlyOutsideTheInstallFolder) {
    // The same flag with three targets: install-dir must warn, shared-system and install-dir-flat
    // must not. The warning therefore depends on the exact target and not on the folder where the
    // item ends up, since a flat item can share that folder with an install-dir item.
    for (const char* target : {"install-dir", "shared-system", "install-dir-flat"}) {
        SCOPED_TRACE(target);
        TempDir dir;
        dir.Write("a.dll", "alpha");
        kb::Package package =
            kb::LoadPackage(dir.Write("package.toml", std::string("[[file]]\nsource = \"a.dll\"\ntarget = \"") +
                                                          target + "\"\nflags = [\"shared-count\"]\n"));
        if (std::string(target) != "install-dir") {
            EXPECT_TRUE(package.warnings.empty()) << package.warnings.front().reason;
            continue;
        }
        ASSERT_EQ(package.warnings.size(), 1u);
        EXPECT_EQ(package.warnings[0].where.line, 4);
        EXPECT_EQ(package.warnings[0].where.field, "file[1].flags");
        EXPECT_NE(package.warnings[0].reason.find("never counted"), std::string::npos);
    }
}

TEST(Errors, EachNamesFileLineFieldAndReasonAndLeavesNoOutput) {
    for (const ErrorCase& c : Cases()) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        // At this point the folder holds just a.txt. BuildPackage itself writes the description
        // and the stub, so these two are added by hand; anything more after the failure, such as
        // setup.exe or a temporary file, makes the lists differ.
        std::vector<std::string> before = dir.List();
        before.push_back("package.toml");
        before.push_back("stub.exe");
        std::sort(before.begin(), before.end());
        try {
            BuildPackage(dir, c.toml);
            ADD_FAILURE() << "no error";
        } catch (const kb::BuildError& e) {
            // The error must name the description even where the trouble shows in another file, as
            // when a picture is neither a BMP nor a PNG.
            EXPECT_EQ(e.file(), (dir.Path() / "package.toml").string());
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.field().find(c.field), std::string::npos) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(":" + std::to_string(c.line) + ": "), std::string::npos) << e.what();
        }
        // This stands outside the handler, so the folder is also compared when the build succeeds
        // although it should fail.
        EXPECT_EQ(dir.List(), before);
    }
}

// Descriptions near the mistakes above that are sound and must build.
TEST(Errors, WhatWindowsTakesIsAccepted) {
    // Two items may share a target name if no installation gets both: 95 and 98 against nt, or one
    // language against another. com10 and nul2 are ordinary names, since a port device has a
    // single digit and nul has none. Text 5 of welcome and text 7.36 are the last ones there are;
    // 7.37 is among the mistakes above.
    struct Case {
        const char* title;
        std::string toml;
    } cases[] = {
        {"one name for Windows versions that exclude each other",
         "[[file]]\nsource = \"a.txt\"\nos = [\"95\", \"98\"]\n[[file]]\nsource = \"a.txt\"\nos = [\"nt\"]\n"},
        {"one name in two languages",
         "[[language]]\nid = \"en\"\n[[language]]\nid = \"de\"\n[[file]]\nsource = \"a.txt\"\nlanguages = [\"en\"]\n"
         "[[file]]\nsource = \"a.txt\"\nlanguages = [\"de\"]\n"},
        {"one name in two targets",
         "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = \"a.txt\"\ntarget = \"windows\"\n"},
        {"names that only look like devices",
         "[[file]]\nsource = \"a.txt\"\nname = \"console/com10.txt\"\n"
         "[[file]]\nsource = \"a.txt\"\nname = \"nul2.txt\"\n"},
        {"the last text of a section", "[languages.en]\ntexts.welcome.5 = \"x\"\ntexts.\"7.36\" = \"y\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        EXPECT_NO_THROW(BuildPackage(dir, c.toml));
    }
}

// A file time written as TOML's date and time or as a string is one time.
TEST(Errors, AQuotedFileTimeIsTheSameTime) {
    std::vector<uint64_t> times;
    // The value goes into the description as it stands here: bare, quoted, and quoted with an
    // offset. 14:00 at +02:00 is 12:00 UTC, so the three must give the same number.
    for (const char* time : {"2024-03-15T12:00:00Z", "\"2024-03-15T12:00:00Z\"", "\"2024-03-15T14:00:00+02:00\""}) {
        SCOPED_TRACE(time);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        kb::Package package =
            kb::LoadPackage(dir.Write("package.toml", std::string("[[file]]\nsource = \"a.txt\"\ntime = ") + time));
        ASSERT_EQ(package.languages[0].items.size(), 1u);
        times.push_back(package.languages[0].items[0].times[0]);
    }
    EXPECT_EQ(times[0], 133549776000000000u);  // 2024-03-15 12:00 UTC in 100 ns steps from 1601
    EXPECT_EQ(times[1], times[0]);
    EXPECT_EQ(times[2], times[0]);
}

// Sources that are no readable file say what they are, wherever a file is read.
TEST(Errors, ASourceThatIsNoFileSaysWhatItIs) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    fs::create_directory(dir.Path() / "folder");
    // Opening a FIFO to read normally waits until something opens it for writing, and nothing here
    // does. So the builder has to look at the kind of a file before it opens it, or this test
    // would hang.
    ASSERT_EQ(mkfifo((dir.Path() / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* toml;
        int line;
        const char* reason;
    } cases[] = {
        {"[[file]]\nsource = \"folder\"\n", 2, "a folder, not a file"},
        {"[[file]]\nsource = \"pipe\"\n", 2, "not a regular file (a FIFO"},
        {"[[file]]\nsource = \"a.txt\"\npatch_from = \"pipe\"\n", 3, "not a regular file (a FIFO"},
        {"[package]\nlicense = \"folder\"\n", 2, "a folder, not a file"},
        {"[wizard]\nheader_picture = \"pipe\"\n", 2, "not a regular file (a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        try {
            kb::LoadPackage(dir.Write("package.toml", c.toml));
            ADD_FAILURE() << "no error";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
    }
    // the system's reason for a file that does not open (root opens anything)
    if (geteuid() != 0) {
        // The file exists and is a regular one, so it passes the checks on the kind of file and
        // fails at opening. That works only for a user bound by permissions, hence the test of the
        // user id.
        dir.Write("locked.txt", "x");
        fs::permissions(dir.Path() / "locked.txt", fs::perms::none);
        try {
            kb::LoadPackage(dir.Write("package.toml", "[[file]]\nsource = \"locked.txt\"\n"));
            ADD_FAILURE() << "no error";
        } catch (const kb::BuildError& e) {
            // The expected text comes from the C library, so the check holds whatever wording the
            // system has for EACCES.
            EXPECT_NE(e.reason().find(std::strerror(EACCES)), std::string::npos) << e.what();
        }
    }
    // a description or setup program image that is a folder
    EXPECT_THROW(kb::LoadPackage(dir.Path() / "folder"), kb::BuildError);
    kb::Package package = kb::LoadPackage(dir.Write("package.toml", "[[file]]\nsource = \"a.txt\"\n"));
    // The first three fields are the output, the setup program image and the number of threads.
    // The folder stands in the second place, so the description loads without an error and the
    // build fails when it comes to the image.
    kb::BuildOptions options{dir.Path() / "setup.exe", dir.Path() / "folder", 1, true, {}};
    try {
        kb::BuildSetup(package, options);
        ADD_FAILURE() << "built";
    } catch (const kb::BuildError& e) {
        EXPECT_NE(e.reason().find("a folder, not a file"), std::string::npos) << e.what();
    }
}

// --stub takes only Kestra's setup program, and says what else it was given.
TEST(Errors, AStubThatIsNotTheSetupProgramIsNamed) {
    // Takes an image of 4000 bytes from the fixture and writes the given bytes over it from offset
    // at, so that one property differs. The copy does not enlarge the image: at plus the number of
    // bytes must stay within the 4000.
    auto changed = [](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> image = StubImage(4000);
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
        return image;
    };
    // The raw string keeps the quotes of the attribute. Written into the image at 0x200, it makes
    // the manifest check find another assembly name than the one it wants.
    std::string uninstaller = R"(name="Kestra.Uninst")";  // another program of ours
    // The offsets follow the PE format with the header at 0x80. The file header starts at 0x84 and
    // its characteristics lie 18 bytes on, at 0x96, where 00 20 is the DLL bit 0x2000 in
    // little-endian order. The optional header starts at 0x98 with the subsystem 68 bytes in, and
    // 3 there means console. Each changed image breaks one thing, so that its own check is the one
    // to fail.
    struct Case {
        const char* title;
        std::vector<uint8_t> image;
        const char* reason;
    } cases[] = {
        {"random bytes", NoiseBytes(5000, 7), "not a Windows program (no MZ header)"},
        {"MZ alone", {'M', 'Z'}, "no MZ header"},
        {"empty", {}, "no MZ header"},
        {"no PE header", changed(0x80, {'N', 'E'}), "no PE header"},
        {"a DLL", changed(0x96, {0x00, 0x20}), "a DLL, not a program"},
        {"a console program", changed(0x98 + 68, {3, 0}), "not a Windows GUI program"},
        {"another program", changed(0x200, std::vector<uint8_t>(uninstaller.begin(), uninstaller.end())),
         "its manifest does not name the assembly Kestra.Setup"},
        {"too large", StubImage(150000),
         "the image is 150000 bytes, and a setup program must stay below 150,000 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        fs::path stub = dir.WriteBytes("stub.exe", c.image);
        kb::Package package = kb::LoadPackage(dir.Write("package.toml", "[[file]]\nsource = \"a.txt\"\n"));
        // Taken when the stub and the description are already written, so nothing has to be added
        // by hand and any new name is a leftover.
        std::vector<std::string> before = dir.List();
        kb::BuildOptions options{dir.Path() / "setup.exe", stub, 1, true, {}};
        try {
            kb::BuildSetup(package, options);
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            // The fault lies in the image, so the error must give its path and not that of the
            // description.
            EXPECT_EQ(e.file(), stub.string());
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(dir.List(), before);
    }
}

// The 32-bit setup program stays below 150,000 bytes; the 64-bit twin that
// runs the tests on 64-bit-only machines has no such bound.
TEST(Errors, TheSetupProgramImageHasASizeLimit) {
    // The limit itself is already too much: 149999 bytes build and 150000 do not. The twin of
    // 160000 bytes is well past it and must build, so the bound has to depend on the kind of image
    // and not on the size alone.
    struct Case {
        const char* title;
        std::vector<uint8_t> image;
        bool builds;
    } cases[] = {
        {"just below the limit", StubImage(149999), true},
        {"at the limit", StubImage(150000), false},
        {"64-bit twin above it", TwinStubImage(160000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        fs::path stub = dir.WriteBytes("stub.exe", c.image);
        kb::Package package = kb::LoadPackage(dir.Write("package.toml", "[[file]]\nsource = \"a.txt\"\n"));
        kb::BuildOptions options{dir.Path() / "setup.exe", stub, 1, true, {}};
        bool built = true;
        try {
            kb::BuildSetup(package, options);
        } catch (const kb::BuildError& e) {
            built = false;
            // An image refused for some other reason fails here, so the wrong error cannot satisfy
            // a row.
            EXPECT_NE(e.reason().find("must stay below 150,000 bytes"), std::string::npos) << e.what();
        }
        EXPECT_EQ(built, c.builds);
        // The output must be there after a good build and absent after a refused one, with no
        // partly written file in its place.
        EXPECT_EQ(fs::exists(dir.Path() / "setup.exe"), c.builds);
    }
}

// The output may be none of the files the build reads, by whatever name:
// the build stops before writing and every input stays as it was.
TEST(Errors, TheOutputIsNoneOfTheInputs) {
    struct Case {
        const char* title;
        const char* output;  // a name in the folder; "link" is a hard link to "a.txt"
        const char* reason;
    } cases[] = {
        {"the description", "package.toml", "the package description"},
        {"a source", "a.txt", "a source of the package"},
        {"a source by another name", "link", "a source of the package"},
        {"a source by a longer path", "sub/../a.txt", "a source of the package"},
        {"a delta base (stored whole too)", "old.txt", "old.txt); name another output"},
        {"the setup program", "stub.exe", "the setup program image"},
        {"a volume over a source", "b.D01", "a source of the package"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        dir.Write("old.txt", "alpine");
        dir.Write("b.D01", "volume");
        // The folder must exist for sub/../a.txt to lead anywhere, because the system looks up sub
        // before it goes back up.
        fs::create_directory(dir.Path() / "sub");
        // A second name for the same file on disk. Comparing the paths as text cannot tell that
        // link and a.txt are one, so the builder has to compare the files themselves.
        fs::create_hard_link(dir.Path() / "a.txt", dir.Path() / "link");
        // Four items: a.txt and old.txt stored whole, a delta from old.txt to a.txt under the name
        // b.txt, and b.D01, an ordinary source that happens to be named like a volume.
        fs::path description = dir.Write("package.toml",
                                         "[[file]]\nsource = \"a.txt\"\n[[file]]\nsource = "
                                         "\"old.txt\"\n[[file]]\nsource = \"a.txt\"\npatch_from = \"old.txt\"\n"
                                         "name = \"b.txt\"\n[[file]]\nsource = \"b.D01\"\n");
        fs::path stub = dir.WriteBytes("stub.exe", StubImage(4000));
        // The contents are kept by name, so the later comparison finds changed bytes as well as
        // added or missing files. List() marks folders with a slash at the end, and those are left
        // out because they have no bytes to read.
        std::map<std::string, std::vector<uint8_t>> before;
        for (const std::string& name : dir.List())
            if (name.back() != '/') before[name] = ReadFile(dir.Path() / name);
        kb::Package package = kb::LoadPackage(description);
        kb::BuildOptions options{dir.Path() / c.output, stub, 1, true, {}};
        // Here the output itself is none of the inputs. It becomes b.exe, and the clash is with
        // the volume b.D01 that goes by its name, although the description sets no volume_size.
        if (std::string(c.output) == "b.D01") options.output = dir.Path() / "b.exe";
        try {
            kb::BuildSetup(package, options);
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
        }
        std::map<std::string, std::vector<uint8_t>> after;
        for (const std::string& name : dir.List())
            if (name.back() != '/') after[name] = ReadFile(dir.Path() / name);
        // This runs after a build that should have failed as well, and then shows which input was
        // overwritten.
        EXPECT_EQ(after, before);
    }
}

TEST(Errors, AFailedBuildKeepsTheEarlierOutput) {
    TempDir dir;
    dir.Write("a.txt", "alpha");
    std::vector<uint8_t> good = ReadFile(BuildPackage(dir, "[[file]]\nsource = \"a.txt\"\n"));
    EXPECT_THROW(BuildPackage(dir, "[[file]]\nsource = \"gone.txt\"\n"), kb::BuildError);
    // The bytes are compared, since a file that merely exists could have been emptied or replaced
    // by the failed build.
    EXPECT_EQ(ReadFile(dir.Path() / "setup.exe"), good);
}

// A source gone between reading the description and packing: the first one
// in order fails the build, however far the threads have run ahead, and
// nothing is left. With one or two threads the workers wait at the end of
// their window (16 sources per thread) when the build fails.
TEST(Errors, ASourceThatCannotBePackedNamesTheFirstInOrder) {
    TempDir dir;
    std::string toml;
    // Appended rather than "f" + ...: GCC 12 reports a false -Wrestrict on that here.
    auto name = [](int i) { return std::string("f").append(std::to_string(i)).append(".txt"); };
    // 60 sources are more than the window of one thread (16) or of two (32) and fewer than that of
    // eight (128). So the workers run into the end of their window in the first two rounds, while
    // the third leaves room for all sources at once.
    for (int i = 0; i < 60; ++i) toml += "[[file]]\nsource = \"" + name(i) + "\"\n";
    fs::path description = dir.Write("package.toml", toml);
    fs::path stub = dir.WriteBytes("stub.exe", StubImage(2048));
    for (unsigned jobs : {1u, 2u, 8u}) {
        SCOPED_TRACE(jobs);
        // Written anew in each round, because the round before removed two of them.
        for (int i = 0; i < 60; ++i) dir.Write(name(i), name(i));
        // Loaded while all sources exist, since loading itself already reports a missing one. The
        // files are removed after that, which moves the failure into the packing.
        kb::Package package = kb::LoadPackage(description);
        fs::remove(dir.Path() / name(10));
        // Two sources are gone, and with several threads f10.txt may be met before f5.txt. The
        // error must still be about f5.txt.
        fs::remove(dir.Path() / name(5));
        kb::BuildOptions options{dir.Path() / "setup.exe", stub, jobs, true, {}};
        try {
            kb::BuildSetup(package, options);
            ADD_FAILURE() << "built";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.line(), 12) << e.what();  // source of file[6]
            EXPECT_NE(e.reason().find(name(5)), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
    }
}

TEST(Errors, AnUncommittedStagedFileVanishes) {
    TempDir dir;
    {
        // The block ends the object's life without a Commit(), so its destructor has to remove
        // what was written, under whatever name.
        kb::StagedFile file(dir.Path() / "out.exe");
        file.Write(std::vector<uint8_t>(100, 1));
    }
    EXPECT_TRUE(dir.List().empty());
    kb::StagedFile file(dir.Path() / "out.exe");
    file.Write(std::vector<uint8_t>(100, 1));
    file.Commit();
    // The object is still alive here, so the temporary name must be gone by the end of Commit()
    // and not merely once the destructor has run.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"out.exe"});
}

// Ctrl-C or a kill while the output is written removes the temporary
// file and still ends the program by that signal; a file already put in
// place stays.
TEST(Errors, ASignalWhileWritingLeavesNoTemporaryFile) {
    struct Case {
        int signal;
        bool commit;
        std::vector<std::string> left;
    } cases[] = {
        {SIGINT, false, {}},
        {SIGTERM, false, {}},
        {SIGHUP, false, {}},
        {SIGTERM, true, {"out.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        TempDir dir;
        // The signal has to end a process, so a child takes it and the test lives on to look at
        // the status and the folder.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // This second staged file is committed in no row. It makes the cleanup deal with more
            // than one file, and in the row with commit = true it is the one that still has
            // something to remove.
            kb::StagedFile other(dir.Path() / "other.exe");
            kb::StagedFile file(dir.Path() / "out.exe");
            file.Write(std::vector<uint8_t>(100, 1));
            if (c.commit) file.Commit();
            // raise() returns only after the signal has been handled, and both objects are alive
            // at that time, so no destructor can do the tidying.
            raise(c.signal);
            // If the child survived the signal, it would end here without running destructors or
            // going on with the test framework's code. The parent would then see an ordinary exit
            // and report it.
            _exit(0);  // not reached
        }
        int status = 0;
        // Waiting comes before listing the folder, as the child could otherwise still be writing
        // or removing files.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The status must show death by that very signal. A handler that tidied up and then exited
        // normally would leave the right files and still fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(dir.List(), c.left);
    }
}

// The setup program formats these texts with printf: a wrong placeholder
// there would read a number as a string pointer.
TEST(Catalogue, PlaceholdersSitExactlyWhereTheSetupProgramFormats) {
    // Keyed by section and text number. A text that is not in the map must have no placeholder, so
    // a newly formatted text has to be entered here as well.
    std::map<std::pair<int, int>, std::string> expected = {
        {{3, 8}, "%d"},  {{4, 3}, "%s"},  {{6, 5}, "%s"},  {{7, 10}, "%s"}, {{7, 16}, "%s"},
        {{7, 17}, "%s"}, {{7, 18}, "%s"}, {{7, 19}, "%s"}, {{7, 21}, "%s"}, {{7, 22}, "%s"},
        {{7, 28}, "%d"}, {{7, 30}, "%s"}, {{7, 32}, "%s"}, {{7, 33}, "%s"}, {{7, 34}, "%s"},
    };
    // Every role the setup program reads has a text, in every built-in language.
    struct Count {
        // Sections 9, 11 and 12 have no texts. Section 7 has 37, so its last is 7.36, in line with
        // the range "0 to 36" among the mistakes above.
        int section;
        size_t count;
    } counts[] = {{0, 6},  {1, 6}, {2, 6}, {3, 9},  {4, 6},  {5, 6}, {6, 10},
                  {7, 37}, {8, 7}, {9, 0}, {10, 6}, {11, 0}, {12, 0}};
    kb::CodePage windows1252(1252);
    for (const kb::Catalogue* catalogue : kb::Catalogues()) {
        SCOPED_TRACE(std::string(catalogue->id));
        // The counts are fixed numbers and not taken from the English texts, so a text lost from
        // all languages at once is noticed too.
        for (const Count& c : counts) EXPECT_EQ(catalogue->Section(c.section).size(), c.count) << c.section;
        for (int s = 0; s < kf::TEXT_SECTIONS; ++s) {
            std::span<const std::string_view> texts = catalogue->Section(s);
            const std::span<const std::string_view> english = kb::CATALOGUE_EN.Section(s);
            for (size_t i = 0; i < texts.size(); ++i) {
                std::string text(texts[i]);
                auto want = expected.find({s, static_cast<int>(i)});
                std::string found;
                // Collects each percent sign with the character behind it. Going on by 2 takes %%
                // as one pair, which then shows in found like any other. A text with %s twice
                // gives "%s%s" and fails against the single one expected.
                for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2))
                    found += text.substr(at, 2);
                EXPECT_EQ(found, want == expected.end() ? "" : want->second) << s << "." << i << ": " << text;
                // The same question put to the builder's own rule: FormatOf() must give a format
                // under which the built-in text passes. An empty result means no complaint.
                EXPECT_EQ(kb::CheckPlaceholders(text, kb::FormatOf(s, static_cast<int>(i))), "") << s << "." << i;
                // a role English fills is filled in every language, and the other way round
                if (i < english.size()) {
                    // Compared by whether they are empty, not by content. The index test keeps a
                    // longer section from reading past the English one.
                    EXPECT_EQ(text.empty(), english[i].empty()) << s << "." << i;
                }
                std::string bad;
                std::optional<std::string> ansi = windows1252.FromUtf8(text, &bad);
                ASSERT_TRUE(ansi) << s << "." << i << ": " << bad;
                // A limit of 0 means that the text has none. The length counts bytes in the code
                // page, where ü is one byte, and not in UTF-8, where it is two.
                size_t limit = kb::LimitOf(s, static_cast<int>(i));
                if (limit) {
                    EXPECT_LE(ansi->size(), limit) << s << "." << i;
                }
            }
        }
    }
    // A region behind the dash does not keep a language from being found, and letters compare
    // without case. An unknown language gives a null pointer and not the English catalogue.
    EXPECT_EQ(kb::FindCatalogue("de-AT"), &kb::CATALOGUE_DE);
    EXPECT_EQ(kb::FindCatalogue("FR"), &kb::CATALOGUE_FR);
    EXPECT_EQ(kb::FindCatalogue("es"), nullptr);
}

TEST(Catalogue, PlaceholderCheckFollowsTheFormatting) {
    using kb::TextFormat;
    // One text can be right or wrong depending on its format. To printf the "% d" in "100% done"
    // is itself a conversion, so once %s makes the text a format, the sign must be doubled. "Open"
    // passes without its %s because printf ignores arguments that are left over.
    struct Case {
        const char* text;
        TextFormat format;
        bool ok;
    } cases[] = {
        {"100% done", TextFormat::Plain, true},
        {"100% done", TextFormat::SubjectIfAny, true},  // copied unchanged when it has no %s
        {"%s is 100% done", TextFormat::SubjectIfAny, false},
        {"%s is 100%% done", TextFormat::SubjectIfAny, true},
        {"Disk %d", TextFormat::Number, true},
        {"Disk %u of %d", TextFormat::Number, false},
        {"Disk %s", TextFormat::Number, false},
        {"Open %s", TextFormat::FileName, true},
        {"Open", TextFormat::FileName, true},
        {"Open %x", TextFormat::FileName, false},
        {"Open %", TextFormat::FileName, false},
    };
    // CheckPlaceholders returns its complaint as text, so an empty one is the verdict that the
    // text fits its format.
    for (const Case& c : cases) EXPECT_EQ(kb::CheckPlaceholders(c.text, c.format).empty(), c.ok) << c.text;
}

}  // namespace
}  // namespace kbt
