// kestra: builds setup files from package descriptions and inspects them.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "readback/extract.h"
#include "readback/readback.h"
#include "package/package.h"
#include "sign/sign.h"
#include "base/file_problem.h"
#include "write/staged_file.h"
#include "write/setup_writer.h"

namespace {

constexpr int EXIT_DAMAGED = 1;
// Wrong arguments end with this status, and so does a file that Inspect or Extract cannot read,
// which keeps that case apart from a damaged one.
constexpr int EXIT_USAGE = 2;
constexpr const char* DEFAULT_IMAGE = "kestra-setup.exe";
constexpr const char* DEFAULT_UNINSTALLER = "kestra-uninstall.exe";
constexpr const char* KESTRA_VERSION = "kestra 0.9.0";

constexpr const char* USAGE =
    "usage: kestra build PACKAGE.toml [-o OUT.exe] [--stub SETUP-PROGRAM] [-j JOBS] [-q]\n"
    "                    [--preview PAGE[:LANGUAGE]]\n"
    "       kestra inspect SETUP.exe [--json] [--no-verify]\n"
    "       kestra extract SETUP.exe [-d DIR] [--language N|NAME] [--list] [--force]\n"
    "       kestra sign SETUP.exe (--certificate CERT --key KEY | --pkcs12 FILE)\n"
    "                    [--password-env VAR] [--timestamp URL] [--description TEXT] [--url URL]\n"
    "       kestra version | --version | --help\n"
    "\n"
    "build    writes a setup file from a package description (see docs/package.md);\n"
    "         OUT.exe defaults to the description's name with -setup.exe, in the\n"
    "         current folder; the setup program defaults to kestra-setup.exe\n"
    "         beside this program. --preview writes a setup file that shows\n"
    "         only that page (welcome, destination, finish ...) and installs\n"
    "         nothing; OUT.exe then defaults to NAME-preview.exe. OUT.exe may\n"
    "         not be the description, a source or the setup program. -j1 and\n"
    "         -j 1 are the same; -q keeps only warnings, errors and the final\n"
    "         summary line. A package that installs nothing (no files, folders\n"
    "         or entries) is an error.\n"
    "inspect  prints what a setup file holds and where it is damaged, or the\n"
    "         logs of an installed uninstaller; exit status 0 for a sound\n"
    "         file, 1 for a damaged one.\n"
    "extract  unpacks the files of one language (the first by default) into\n"
    "         DIR (default: the setup file's name without .exe, in the current\n"
    "         folder), install folder at its top, other targets under {sys},\n"
    "         {win}, {fonts} ...; refuses a DIR that is not empty unless\n"
    "         --force. --list checks and lists the items, writing nothing.\n"
    "         Exit status 0 when every item is sound, 1 when some are not\n"
    "         (the sound ones are still written), 2 when nothing could be read.\n"
    "sign     signs a built setup file with Authenticode through\n"
    "         /usr/bin/osslsigncode (as [sign] in a description does); the\n"
    "         password of a key or PKCS#12 file is read from the environment\n"
    "         variable VAR, never from the command line.\n";

// Thrown where arguments are refused and turned into exit status 2 by main. It does not derive
// from std::exception, so the general handler would not take it and main needs one of its own.
struct Usage {
    std::string reason;
};

// The setup program that ships beside this binary.
std::filesystem::path DefaultImage() {
    std::error_code ec;
    // On Linux this link names the running binary itself, however it was started, so argv[0] and
    // PATH play no part.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The bare name is looked up in the current folder. Its parent_path() is empty, so Build then
    // seeks the uninstaller there too.
    if (ec) return DEFAULT_IMAGE;
    return self.parent_path() / DEFAULT_IMAGE;
}

// The value after an option: "-o X", "--out X" or "--out=X".
std::optional<std::string> OptionValue(std::vector<std::string_view>& args, size_t& i, std::string_view shortName,
                                       std::string_view longName) {
    // A result of nullopt leaves i where it was, so callers can try one option after another on
    // the same argument.
    std::string_view a = args[i];
    // Only a longer argument that starts with a dash is refused as a value: a lone "-" and an
    // empty string pass. A value such as "-x" has to be attached, as in "--output=-x".
    if (a == shortName || a == longName) {
        // "-o -q" lacks its value rather than naming a file "-q"
        if (i + 1 >= args.size() || (args[i + 1].size() > 1 && args[i + 1][0] == '-'))
            throw Usage{std::string(a) + " needs a value"};
        // Moves i onto the value, and the caller's ++i then steps past it: for "-o a.exe p.toml" i
        // goes from 0 to 1 here and the loop goes on at 2.
        return std::string(args[++i]);
    }
    // Options without a short form pass their long name twice, and the length test keeps those out
    // of this branch. What follows the two characters is the value, so "-j=4" yields "=4", which
    // Build refuses as a number.
    if (shortName.size() == 2 && a.size() > 2 && a.substr(0, 2) == shortName && shortName != longName)
        return std::string(a.substr(2));  // "-j1", "-oOUT.exe"
    // The "=" must follow the name directly, so "--keys=x" is not taken for "--key". "--jobs=4"
    // has it at position 6 and yields "4"; "--jobs=" yields an empty string, not nullopt.
    if (a.size() > longName.size() && a.substr(0, longName.size()) == longName && a[longName.size()] == '=')
        return std::string(a.substr(longName.size() + 1));
    return std::nullopt;
}

// Nothing but the uninstaller (which only removes) in every language.
bool InstallsNothing(const kb::Package& package) {
    for (const kb::LanguageDef& l : package.languages) {
        if (!l.ini.empty() || !l.registry.empty() || !l.textEdits.empty()) return false;
        for (const kb::ItemDef& item : l.items)
            if (item.status != kf::STORED_UNINSTALLER) return false;
    }
    return true;
}

// Checks the arguments, loads the package, settles the preview and prints the warnings before it
// calls BuildSetup, so what is refused up to then is refused before the build starts. Returns 0 or
// throws; main turns the exceptions into an exit status.
int Build(std::vector<std::string_view> args) {
    std::optional<std::filesystem::path> package;
    std::optional<std::string> preview;
    kb::BuildOptions options;
    options.image = DefaultImage();
    for (size_t i = 0; i < args.size(); ++i) {
        if (auto v = OptionValue(args, i, "-o", "--output")) {
            options.output = *v;
        } else if (auto v = OptionValue(args, i, "--stub", "--stub")) {
            options.image = *v;
        } else if (auto v = OptionValue(args, i, "-j", "--jobs")) {
            unsigned jobs = 0;
            // from_chars takes no blank or sign for an unsigned number and reports overflow
            // through ec. Comparing end with the end of the text refuses a tail: "4x" reads 4 but
            // stops at the x.
            auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), jobs);
            if (ec != std::errc() || end != v->data() + v->size() || jobs == 0)
                throw Usage{"-j needs a number of jobs"};
            options.jobs = jobs;
        } else if (auto v = OptionValue(args, i, "--preview", "--preview")) {
            preview = *v;
        } else if (args[i] == "-h" || args[i] == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (args[i] == "-q" || args[i] == "--quiet") {
            options.quiet = true;
        } else if (!args[i].empty() && args[i][0] == '-') {
            throw Usage{"unknown option " + std::string(args[i])};
        } else if (package) {
            throw Usage{"one package description at a time"};
        } else {
            package = std::string(args[i]);
        }
    }
    if (!package) throw Usage{"build needs a package description"};
    // For "apps/tool.toml" the stem is "tool", which gives "tool-setup.exe" or, with a preview,
    // "tool-preview.exe". The folder is dropped, so the result lands in the current one.
    if (options.output.empty()) options.output = package->stem().string() + (preview ? "-preview.exe" : "-setup.exe");

    // kestra-uninstall.exe beside the setup program (dist/ and dist/win64/
    // hold twins), else beside this program
    std::filesystem::path uninstaller = options.image.parent_path() / DEFAULT_UNINSTALLER;
    // The second place differs from the first only when --stub names a program in another folder.
    // It is not tested here; LoadPackage gets the path either way.
    if (!std::filesystem::exists(uninstaller)) uninstaller = DefaultImage().parent_path() / DEFAULT_UNINSTALLER;
    kb::Package loaded = kb::LoadPackage(*package, uninstaller);
    if (!preview && InstallsNothing(loaded))
        throw kb::BuildError(package->string(), 0, "",
                             "the package installs nothing: give at least one [[file]], [[folder]], [[registry]], "
                             "[[ini]] or [[text_edit]]");
    if (preview) {
        kb::PreviewRequest request;
        std::string problem = kb::ParsePreview(loaded, *preview, &request);
        if (!problem.empty()) throw Usage{"--preview " + *preview + ": " + problem};
        options.preview = request;
    }
    // The BuildError is made only for its text, so that warnings are laid out like errors; it is
    // not thrown. They are printed before the build, so they show even if BuildSetup fails.
    for (const kb::Warning& w : loaded.warnings)
        std::fprintf(stderr, "kestra: warning: %s\n",
                     kb::BuildError(loaded.file.string(), w.where.line, w.where.field, w.reason).what());
    kb::BuildSummary s = kb::BuildSetup(loaded, options);
    {  // -q hides the progress, not the result
        // One line built from several writes, with the newline last; nothing else may print to
        // stderr in between. %llu needs exactly unsigned long long, hence the casts.
        std::fprintf(stderr,
                     "kestra: wrote %s: %llu bytes, %zu language%s, %d stored file%s (%llu bytes packed to %llu)",
                     options.output.c_str(), static_cast<unsigned long long>(s.setupSize), loaded.languages.size(),
                     loaded.languages.size() == 1 ? "" : "s", s.storedFiles, s.storedFiles == 1 ? "" : "s",
                     static_cast<unsigned long long>(s.inputSize), static_cast<unsigned long long>(s.dataSize));
        if (s.volumes) std::fprintf(stderr, ", %d volume%s", s.volumes, s.volumes == 1 ? "" : "s");
        if (s.downloadVolumes)
            std::fprintf(stderr, ", %d download volume%s", s.downloadVolumes, s.downloadVolumes == 1 ? "" : "s");
        if (options.preview) std::fprintf(stderr, ", a preview without file data");
        std::fprintf(stderr, "\n");
    }
    return 0;
}

int Inspect(std::vector<std::string_view> args) {
    std::optional<std::filesystem::path> setup;
    bool json = false, verify = true;
    for (std::string_view a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (a == "--json") json = true;
        else if (a == "--no-verify") verify = false;
        else if (!a.empty() && a[0] == '-') throw Usage{"unknown option " + std::string(a)};
        else if (setup) throw Usage{"one setup file at a time"};
        else setup = std::string(a);
    }
    if (!setup) throw Usage{"inspect needs a setup file"};
    // BuildError is caught here because main would return 1 for it, and from this command 1 has to
    // mean that the file was read and found damaged.
    try {
        kb::Inspection inspection = kb::InspectSetup(*setup, verify);
        int status = kb::PrintInspection(inspection, json, std::cout);
        // stdout may be buffered while stderr is not, so without the flush the problems could
        // appear ahead of the report when both go to one terminal.
        std::cout.flush();
        for (const std::string& p : inspection.problems)
            std::fprintf(stderr, "kestra: %s: %s\n", setup->c_str(), p.c_str());
        return status == 0 ? 0 : EXIT_DAMAGED;
    } catch (const kb::BuildError& e) {
        std::fprintf(stderr, "kestra: %s\n", e.what());
        return EXIT_USAGE;  // the file named on the command line cannot be read
    }
}

int Extract(std::vector<std::string_view> args) {
    kb::ExtractOptions options;
    bool haveSetup = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (auto v = OptionValue(args, i, "-d", "--dir")) options.dir = *v;
        else if (auto v = OptionValue(args, i, "--language", "--language")) options.language = *v;
        else if (args[i] == "--list") options.list = true;
        else if (args[i] == "--force") options.force = true;
        else if (!args[i].empty() && args[i][0] == '-') throw Usage{"unknown option " + std::string(args[i])};
        else if (haveSetup) throw Usage{"one setup file at a time"};
        else options.setup = std::string(args[i]), haveSetup = true;
    }
    if (!haveSetup) throw Usage{"extract needs a setup file"};
    try {
        kb::Extraction extraction = kb::ExtractSetup(options);
        int status = kb::PrintExtraction(extraction, std::cout);
        std::cout.flush();
        for (const std::string& p : extraction.problems)
            std::fprintf(stderr, "kestra: %s: %s\n", options.setup.c_str(), p.c_str());
        return status == 0 ? 0 : EXIT_DAMAGED;
    } catch (const kb::BuildError& e) {
        std::fprintf(stderr, "kestra: %s\n", e.what());
        return EXIT_USAGE;
    }
}

int Sign(std::vector<std::string_view> args) {
    std::optional<std::filesystem::path> setup;
    kb::SignDef sign;
    for (size_t i = 0; i < args.size(); ++i) {
        // "--password" does not match "--password-env" in OptionValue, which wants the full name,
        // alone or followed by "=". It has a test of its own ahead of the one for unknown options,
        // so that the message can name the right way.
        if (auto v = OptionValue(args, i, "--certificate", "--certificate")) sign.certificate = *v;
        else if (auto v = OptionValue(args, i, "--key", "--key")) sign.key = *v;
        else if (auto v = OptionValue(args, i, "--pkcs12", "--pkcs12")) sign.pkcs12 = *v;
        else if (auto v = OptionValue(args, i, "--password-env", "--password-env")) sign.passwordEnv = *v;
        else if (auto v = OptionValue(args, i, "--timestamp", "--timestamp")) sign.timestamp = *v;
        else if (auto v = OptionValue(args, i, "--description", "--description")) sign.description = *v;
        else if (auto v = OptionValue(args, i, "--url", "--url")) sign.url = *v;
        else if (args[i] == "-h" || args[i] == "--help") return std::fputs(USAGE, stdout), 0;
        else if (args[i] == "--password" || args[i].substr(0, 11) == "--password=")
            throw Usage{
                "a password never goes on the command line; put it in an environment variable and name "
                "that with --password-env VAR"};
        else if (!args[i].empty() && args[i][0] == '-') throw Usage{"unknown option " + std::string(args[i])};
        else if (setup) throw Usage{"one setup file at a time"};
        else setup = std::string(args[i]);
    }
    if (!setup) throw Usage{"sign needs a setup file"};
    // True when both ways of naming a key are given or neither is. With --pkcs12 and --key it
    // compares false with false and refuses; with --key alone it compares true with false and
    // leaves the missing certificate to the next test.
    if (sign.pkcs12.empty() == (sign.certificate.empty() && sign.key.empty()))
        throw Usage{"sign needs --certificate and --key, or --pkcs12"};
    if (sign.pkcs12.empty() && (sign.certificate.empty() || sign.key.empty()))
        throw Usage{sign.key.empty() ? "--certificate needs --key" : "--key needs --certificate"};
    // Options not given are empty paths and are passed over. The test runs before anything is
    // copied, so a bad key path is reported before the work on the setup file starts.
    for (const std::filesystem::path& p : {*setup, sign.certificate, sign.key, sign.pkcs12}) {
        std::string problem = p.empty() ? "" : kb::FileProblem(p);
        if (!problem.empty()) throw kb::BuildError(p.string(), 0, "", problem);
    }
    // Signed under a temporary name beside it and put in place whole.
    kb::StagedFile staged(*setup);
    {
        // The inner braces close the input before the staged copy is signed and takes its place.
        std::ifstream in(*setup, std::ios::binary);
        std::vector<uint8_t> piece(1 << 20);
        while (in) {
            // The last read is usually short: it sets eof and fail, which ends the loop, and
            // gcount() tells how much arrived. A file of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB.
            in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            staged.Write({piece.data(), static_cast<size_t>(in.gcount())});
        }
        // Reaching the end also sets fail, so only bad() tells a read error from a normal finish.
        if (in.bad()) throw kb::BuildError(setup->string(), 0, "", "cannot read the file");
    }
    staged.Rewrite([&](const std::filesystem::path& written, const std::filesystem::path& next) {
        kb::SignFile(sign, written, next, setup->string());
    });
    // Comes last, so an exception from the copying or from SignFile leaves before it and the
    // signed copy is not put in place.
    staged.Commit();
    std::fprintf(stderr, "kestra: signed %s: %llu bytes\n", setup->c_str(),
                 static_cast<unsigned long long>(staged.Size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        if (args.empty()) throw Usage{"no command"};
        std::string_view command = args.front();
        args.erase(args.begin());
        if (command == "-h" || command == "--help" || command == "help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (command == "version" || command == "--version") {
            std::printf("%s\n", KESTRA_VERSION);
            return 0;
        }
        if (command == "build") return Build(args);
        if (command == "inspect") return Inspect(args);
        if (command == "extract") return Extract(args);
        if (command == "sign") return Sign(args);
        throw Usage{"unknown command " + std::string(command)};
    } catch (const Usage& u) {
        std::fprintf(stderr, "kestra: %s\n%s", u.reason.c_str(), USAGE);
        return EXIT_USAGE;
    } catch (const kb::BuildError& e) {
        std::fprintf(stderr, "kestra: error: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        // Takes what is neither of the two above, such as the runtime_error codec.cpp throws when
        // a library fails, so that it ends as a message instead of std::terminate.
        std::fprintf(stderr, "kestra: error: %s\n", e.what());
        return 1;
    }
}
