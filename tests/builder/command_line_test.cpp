// The kestra command itself: options, exit statuses, what it prints and
// what it leaves in the folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fixture.h"

namespace kbt {
namespace {

// Runs the built kestra binary through the shell, once per table row, each time in a fresh folder
// filled with the same input files. A row passes when the exit status, a piece of the printed text
// and the folder's file list all match. Kestra captures the two output streams in files inside
// that folder and deletes them again, so the list shows what the command itself left behind.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs kestra with args (each quoted for sh) in dir.
Outcome Kestra(const TempDir& dir, const std::vector<std::string>& args) {
    // Changing into the folder lets the rows use bare file names and puts the captured output
    // there too. The single quotes keep spaces and backslashes literal, but an argument containing
    // a single quote would end its own quoting.
    std::string command = "cd '" + dir.Path().string() + "' && '" KESTRA_BINARY "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >.out 2>.err";
    // The result is a wait status, not an exit status; the macros below take it apart.
    int raw = std::system(command.c_str());
    auto slurp = [&](const char* name) {
        std::ifstream in(dir.Path() / name);
        std::stringstream text;
        text << in.rdbuf();
        // Removing the capture file here keeps .out and .err out of the list compared later.
        fs::remove(dir.Path() / name);
        return text.str();
    };
    // A run that did not exit normally becomes -1, a status that no row expects.
    Outcome run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(".out"), slurp(".err")};
    return run;
}

// In the table, 2 goes with misused options and with inspecting a folder, 1 with a build or
// signing that was refused or failed. The rows for refused builds list no new files, so a partly
// written output would fail them.
TEST(CommandLine, OptionsAndTheirMistakes) {
    struct Case {
        const char* title;
        std::vector<std::string> args;
        int status;
        const char* says;               // a part of stdout + stderr
        std::vector<std::string> left;  // the folder afterwards, beside package.toml, a.txt and stub.exe
    } cases[] = {
        {"a build",
         {"build", "package.toml", "--stub", "stub.exe"},
         0,
         "wrote package-setup.exe",
         {"package-setup.exe"}},
        {"-j1 as -j 1",
         {"build", "package.toml", "--stub", "stub.exe", "-j1", "-o", "x.exe"},
         0,
         "wrote x.exe",
         {"x.exe"}},
        {"-q keeps the summary",
         {"build", "package.toml", "--stub", "stub.exe", "-q", "-j", "1"},
         0,
         "kestra: wrote package-setup.exe",
         {"package-setup.exe"}},
        {"-o without its value",
         {"build", "package.toml", "--stub", "stub.exe", "-o", "-q"},
         2,
         "-o needs a value",
         {}},
        {"-o at the end", {"build", "package.toml", "--stub", "stub.exe", "-o"}, 2, "-o needs a value", {}},
        {"-j of nothing", {"build", "package.toml", "--stub", "stub.exe", "-j0"}, 2, "-j needs a number", {}},
        {"-o naming the description",
         {"build", "package.toml", "--stub", "stub.exe", "-o", "./package.toml"},
         1,
         "would overwrite the package description",
         {}},
        {"-o naming the stub",
         {"build", "package.toml", "--stub", "stub.exe", "-o", "stub.exe"},
         1,
         "would overwrite the setup program image",
         {}},
        {"build --help", {"build", "--help"}, 0, "usage: kestra build", {}},
        {"inspect --help", {"inspect", "-h"}, 0, "usage: kestra build", {}},
        {"--version", {"--version"}, 0, "kestra ", {}},
        {"version", {"version"}, 0, "kestra ", {}},
        {"a folder as description", {"build", ".", "--stub", "stub.exe"}, 1, "is a folder", {}},
        {"a folder to inspect", {"inspect", "."}, 2, "a folder, not a file", {}},
        {"a folder as stub", {"build", "package.toml", "--stub", "."}, 1, "a folder, not a file", {}},
        {"nothing to install",
         {"build", "empty.toml", "--stub", "stub.exe"},
         1,
         "empty.toml: the package installs nothing",
         {}},
        {"an empty description", {"build", "blank.toml", "--stub", "stub.exe"}, 1, "the package installs nothing", {}},
        {"only registry entries",
         {"build", "registry.toml", "--stub", "stub.exe"},
         0,
         "wrote registry-setup.exe",
         {"registry-setup.exe"}},
        {"-o naming the signing key",
         {"build", "signed.toml", "--stub", "stub.exe", "-o", "k.pem"},
         1,
         "would overwrite a signing file of the package",
         {}},
        {"sign with a password",
         {"sign", "stub.exe", "--pkcs12", "c.pem", "--password", "s3cret"},
         2,
         "a password never goes on the command line",
         {}},
        {"sign without a key", {"sign", "stub.exe", "--certificate", "c.pem"}, 2, "--certificate needs --key", {}},
        {"sign with both forms",
         {"sign", "stub.exe", "--certificate", "c.pem", "--key", "k.pem", "--pkcs12", "c.pem"},
         2,
         "sign needs --certificate and --key, or --pkcs12",
         {}},
        {"sign a missing file", {"sign", "none.exe", "--pkcs12", "c.pem"}, 1, "none.exe: no such file", {}},
        {"a preview of nothing",
         {"build", "empty.toml", "--stub", "stub.exe", "--preview", "welcome"},
         0,
         "wrote empty-preview.exe",
         {"empty-preview.exe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Declared inside the loop, so that no row sees the output of the one before.
        TempDir dir;
        dir.Write("a.txt", "alpha");
        const std::string description = "[[file]]\nsource = \"a.txt\"\n";
        dir.Write("package.toml", description);
        dir.Write("empty.toml", "[package]\nname = \"Empty\"\n");
        dir.Write("blank.toml", "");
        // Four backslashes here are two in the file, which TOML reads as one: the key is
        // Software\X.
        dir.Write("registry.toml",
                  "[[registry]]\nroot = \"HKCU\"\nkey = \"Software\\\\X\"\nname = \"v\"\nvalue = \"1\"\n");
        // Plain words instead of real PEM data are enough, since the rows naming these files
        // expect a refusal or an error before anything is signed.
        dir.Write("c.pem", "certificate");
        dir.Write("k.pem", "key");
        dir.Write("signed.toml", description + "[sign]\ncertificate = \"c.pem\"\nkey = \"k.pem\"\n");
        dir.WriteBytes("stub.exe", StubImage(4000));
        // Taken after the inputs are written and before the run, so it holds exactly what the
        // command found.
        std::vector<std::string> before = dir.List();
        Outcome run = Kestra(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Both streams are searched together; a row does not say which one carries its text.
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.left.begin(), c.left.end());
        // The lists are compared element by element, so the added names must be sorted in: a
        // missing file fails the row, and so does an unexpected one.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.List(), expected);
        // The file list cannot show an overwritten description, because the name stays the same;
        // the content has to be compared as well.
        EXPECT_EQ(Text(ReadFile(dir.Path() / "package.toml")), description);  // never overwritten
    }
}

}  // namespace
}  // namespace kbt
