// Signing: what [sign] accepts and refuses, how the password reaches
// osslsigncode (never on its command line) and what a failed signing
// leaves behind (nothing). Signatures themselves are checked under Wine
// against the real setup program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "fixture.h"
#include "package/package.h"
#include "sign/sign.h"

namespace kbt {
namespace {

// Runs the builder's signing in temporary folders and judges it by the thrown kb::BuildError, by
// the files left over and by a log. Some tests go through BuildPackage with a TOML text, which
// takes the [sign] table from parsing to the finished setup. Others fill a kb::SignDef by hand and
// call kb::SignFile with a shell script in the signer's place; that script's log in the same
// folder tells them what the signer was given. The last test needs the real osslsigncode and is
// skipped where it is not installed.
constexpr const char* FILES = "[[file]]\nsource = \"a.txt\"\n";

// A file that cannot be opened yields an empty text and no exception, so an absent output or log
// shows up as a failed comparison.
std::string Slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Sign, DescriptionMistakesNameLineFieldAndReason) {
    struct Case {
        const char* title;
        std::string sign;  // the [sign] table's lines
        // 0 stands for the table as a whole, when no single line is to blame.
        int line;          // counted from the [sign] line
        const char* field;
        const char* reason;
    } cases[] = {
        {"a password", "certificate = \"c.pem\"\nkey = \"k.pem\"\npassword = \"hunter2\"\n", 3, "sign.password",
         "never belongs in the package description"},
        {"a passphrase", "pkcs12 = \"c.p12\"\npassphrase = \"hunter2\"\n", 2, "sign.passphrase",
         "password_env = \"KESTRA_SIGN_PASSWORD\""},
        {"a missing certificate", "certificate = \"none.pem\"\nkey = \"k.pem\"\n", 1, "sign.certificate",
         "no such file"},
        {"a folder as key", "certificate = \"c.pem\"\nkey = \"sub\"\n", 2, "sign.key", "a folder, not a file"},
        {"a key alone", "key = \"k.pem\"\n", 1, "sign.key", "needs its certificate"},
        {"a certificate alone", "certificate = \"c.pem\"\n", 1, "sign.certificate", "needs its key"},
        {"both forms", "certificate = \"c.pem\"\nkey = \"k.pem\"\npkcs12 = \"c.p12\"\n", 3, "sign.pkcs12", "not both"},
        {"neither form", "timestamp = \"http://ts.example\"\n", 0, "sign", "needs certificate and key, or pkcs12"},
        {"not a variable name", "pkcs12 = \"c.p12\"\npassword_env = \"MY PASS\"\n", 2, "sign.password_env",
         "name of an environment variable"},
        {"a time stamp without http", "pkcs12 = \"c.p12\"\ntimestamp = \"ts.example\"\n", 2, "sign.timestamp",
         "time-stamp server"},
        {"a misspelt key", "pkcs12 = \"c.p12\"\ncertficate = \"c.pem\"\n", 2, "sign.certficate", "unknown key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        dir.Write("a.txt", "alpha");
        // The files must exist, or the "no such file" check would hide the mistake a case is
        // about. Their content is no certificate or key at all, so each refusal has to come from
        // the description.
        for (const char* name : {"c.pem", "k.pem", "c.p12"}) dir.Write(name, "not read before signing");
        fs::create_directory(dir.Path() / "sub");
        std::string toml = std::string(FILES) + "[sign]\n" + c.sign;
        try {
            BuildPackage(dir, toml);
            ADD_FAILURE() << "no error";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.line(), c.line ? c.line + 3 : 3) << e.what();  // [sign] is line 3
            EXPECT_NE(e.field().find(c.field), std::string::npos) << e.what();
            EXPECT_NE(e.reason().find(c.reason), std::string::npos) << e.what();
            // An error that quoted the offending line would print the password on the terminal or
            // into a build log.
            EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(dir.Path() / "setup.exe"));
    }
}

// A stand-in for osslsigncode that writes down what it was given: its
// arguments, the mode and content of the password file, whether the
// password's variable reached it. It signs by copying, or fails as told.
fs::path FakeSigner(const TempDir& dir, bool fail) {
    fs::path log = dir.Path() / "signer.log";
    // The arguments are logged before the loop shifts them away. The first echo truncates the log
    // and the later ones append, so the log describes one run. ${SECRET_FOR_TEST-unset} prints
    // "unset" when the variable is absent, but nothing when it is set and empty.
    std::string script =
        "#!/bin/sh\n"
        "log='" +
        log.string() +
        "'\n"
        "echo \"args: $*\" >\"$log\"\n"
        "in=; out=; pass=\n"
        "while [ $# -gt 0 ]; do\n"
        "  case \"$1\" in -in) in=$2; shift;; -out) out=$2; shift;; -readpass) pass=$2; shift;; esac\n"
        "  shift\n"
        "done\n"
        "if [ -n \"$pass\" ]; then echo \"mode: $(stat -c %a \"$pass\")\" >>\"$log\"; "
        "echo \"password: $(cat \"$pass\")\" >>\"$log\"; echo \"passfile: $pass\" >>\"$log\"; fi\n"
        "echo \"variable: ${SECRET_FOR_TEST-unset}\" >>\"$log\"\n";
    // The failing variant speaks on stderr and writes no output file; its message must turn up
    // again in the error's reason. The other one appends SIGNED without a newline, so the output
    // is exactly the input plus six bytes.
    script += fail ? "echo 'Failed to read key or certificates' >&2\nexit 1\n"
                   : "cp \"$in\" \"$out\" && printf SIGNED >>\"$out\"\n";
    // The two variants have different names because one test keeps both in the same folder.
    fs::path program = dir.Write(fail ? "failing-signer" : "signer", script);
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST(Sign, ThePasswordTravelsInAPrivateFileNeverOnTheCommandLine) {
    TempDir dir;
    fs::path program = FakeSigner(dir, false);
    fs::path in = dir.Write("in.exe", "MZ program");
    kb::SignDef sign;
    sign.pkcs12 = dir.Write("c.p12", "x");
    sign.passwordEnv = "SECRET_FOR_TEST";
    sign.timestamp = "http://127.0.0.1:1/";
    sign.description = "Acme Tool";
    ::setenv("SECRET_FOR_TEST", "pa$$ 'word'", 1);
    // The fourth argument is the name errors use for the file, the last one the program to run as
    // signer.
    kb::SignFile(sign, in, dir.Path() / "out.exe", "in.exe", program);
    ::unsetenv("SECRET_FOR_TEST");
    EXPECT_EQ(Slurp(dir.Path() / "out.exe"), "MZ programSIGNED");
    std::string log = Slurp(dir.Path() / "signer.log");
    // The path of the password file is not known beforehand, so the match stops after -readpass
    // and the next check takes up the line again at -n.
    EXPECT_EQ(log.find("args: sign -pkcs12 " + sign.pkcs12.string() + " -readpass "), 0u) << log;
    EXPECT_NE(log.find(" -n Acme Tool -ts http://127.0.0.1:1/ -h sha256 -in "), std::string::npos) << log;
    // Just the first line, the arguments, is searched: the script itself logs the password further
    // down.
    EXPECT_EQ(log.substr(0, log.find('\n')).find("pa$$"), std::string::npos) << log;
    EXPECT_NE(log.find("mode: 600\n"), std::string::npos) << log;
    // The $$, the space and the quotes would come out changed if the password passed through a
    // shell unquoted.
    EXPECT_NE(log.find("password: pa$$ 'word'\n"), std::string::npos) << log;
    // The test process has the variable set during the call, so the signer's environment must have
    // been stripped of it.
    EXPECT_NE(log.find("variable: unset\n"), std::string::npos) << log;
    // 10 is the length of "passfile: ".
    size_t at = log.find("passfile: ") + 10;
    fs::path passfile = log.substr(at, log.find('\n', at) - at);
    EXPECT_FALSE(fs::exists(passfile));
    // The folder made for the password file has to go as well, not just the file.
    EXPECT_FALSE(fs::exists(passfile.parent_path()));
}

TEST(Sign, FailuresLeaveNoOutputAndSayWhy) {
    TempDir dir;
    fs::path in = dir.Write("in.exe", "MZ program");
    kb::SignDef sign;
    sign.certificate = dir.Write("c.pem", "x");
    sign.key = dir.Write("k.pem", "x");
    struct Case {
        const char* title;
        fs::path program;
        const char* variable;  // password_env
        const char* says;
    } cases[] = {
        {"the signer fails", FakeSigner(dir, true), "", "Failed to read key or certificates"},
        {"osslsigncode missing", dir.Path() / "no" / "osslsigncode", "", "the Debian package osslsigncode"},
        {"the password's variable unset", FakeSigner(dir, false), "KESTRA_TEST_UNSET_VARIABLE",
         "KESTRA_TEST_UNSET_VARIABLE (password_env) is not set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // An empty name means no password is wanted, so the first two cases get as far as starting
        // the signer.
        sign.passwordEnv = c.variable;
        try {
            kb::SignFile(sign, in, dir.Path() / "out.exe", "setup.exe", c.program);
            ADD_FAILURE() << "no error";
        } catch (const kb::BuildError& e) {
            EXPECT_EQ(e.file(), "setup.exe");
            EXPECT_NE(e.reason().find(c.says), std::string::npos) << e.what();
        }
        // The unset-variable case passes a signer that would succeed, so an output here would mean
        // it was started without its password.
        EXPECT_FALSE(fs::exists(dir.Path() / "out.exe"));
    }
}

// The real osslsigncode refusing a key that does not belong to the
// certificate: the build stops before anything is put in place.
TEST(Sign, ABuildWhoseSigningFailsWritesNothing) {
    if (!fs::exists(kb::OSSLSIGNCODE)) GTEST_SKIP() << "osslsigncode is not installed";
    TempDir dir;
    std::string folder = dir.Path().string();
    // Makes two self-signed pairs, ka.pem with ca.pem and kb.pem with cb.pem. Each is valid by
    // itself; the description below mixes certificate A with key B. -nodes leaves the keys
    // unencrypted, so no password gets in the way.
    std::string make = "cd '" + folder +
                       "' && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=A -days 2 -keyout ka.pem "
                       "-out ca.pem 2>/dev/null && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=B -days 2 "
                       "-keyout kb.pem -out cb.pem 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    dir.Write("a.txt", "alpha");
    try {
        BuildPackage(dir, std::string(FILES) + "[sign]\ncertificate = \"ca.pem\"\nkey = \"kb.pem\"\n");
        ADD_FAILURE() << "no error";
    } catch (const kb::BuildError& e) {
        EXPECT_EQ(e.file(), (dir.Path() / "setup.exe").string());
        EXPECT_NE(e.reason().find("osslsigncode could not sign the file"), std::string::npos) << e.what();
    }
    // The whole listing is compared, so a temporary or half-written file beside setup.exe fails
    // the test too.
    std::vector<std::string> left = dir.List();
    EXPECT_EQ(left,
              (std::vector<std::string>{"a.txt", "ca.pem", "cb.pem", "ka.pem", "kb.pem", "package.toml", "stub.exe"}));
}

}  // namespace
}  // namespace kbt
