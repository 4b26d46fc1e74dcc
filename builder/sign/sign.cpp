/*
 * Signs programs by running osslsigncode as a child process. SignFile puts the password, if one is
 * configured, into a file in a PrivateFolder, builds the argument list and has Run collect the
 * child's output, which Said trims for the error message. SignUninstaller takes an image held in
 * memory through the same path: out to a private folder, through SignFile, back in, checked, and
 * only then into the package. The temporary files are registered with RemoveOnSignal before they
 * exist, because destructors do not run when a signal ends the process.
 */
#include "sign/sign.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/error.h"
#include "base/pending_files.h"
#include "base/setup_file.h"

extern char** environ;

namespace kb {

namespace {

// A folder of the builder's own in the temporary folder (mode 0700), with
// everything in it removed on the way out.
class PrivateFolder {
public:
    explicit PrivateFolder(const std::string& shown) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        // mkdtemp replaces the six X in place, so it needs a writable string, and pattern holds
        // the real name afterwards.
        std::string pattern = (base / "kestra-sign-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw BuildError(shown, 0, "",
                             std::string("cannot sign: cannot make a temporary folder: ") + std::strerror(errno));
        path_ = pattern;
    }
    ~PrivateFolder() {
        for (int slot : slots_) KeepOnSignal(slot);
        // The error code keeps remove_all from throwing out of a destructor, which would end the
        // program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // The destructor deletes the folder, so a copy would delete it while the other object still
    // used it.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // A new file in the folder, created only if absent, readable by its owner alone.
    std::filesystem::path Create(const char* name, std::span<const uint8_t> bytes, const std::string& shown) {
        std::filesystem::path path = path_ / name;
        slots_.push_back(RemoveOnSignal(path));
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool ok = fd >= 0;
        for (size_t at = 0; ok && at < bytes.size();) {
            // write may take only part of the bytes, so the loop goes on from at until all are
            // out. An interrupted call is repeated; a result of 0 or another error ends the loop
            // with ok false. Empty input skips the loop and leaves an empty file.
            ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) at += static_cast<size_t>(n);
        }
        // Saved before close, which may set errno itself and hide why open or write failed.
        int error = errno;
        if (fd >= 0 && ::close(fd) != 0) ok = false;
        if (!ok)
            throw BuildError(shown, 0, "",
                             std::string("cannot sign: cannot write a temporary file: ") + std::strerror(error));
        return path;
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::vector<int> slots_;
};

// osslsigncode's arguments, the password file given.
std::vector<std::string> Arguments(const SignDef& sign, const std::filesystem::path& in,
                                   const std::filesystem::path& out, const std::filesystem::path& password) {
    std::vector<std::string> args{"osslsigncode", "sign"};
    // A PKCS#12 file takes precedence; the certificate and key pair is used only without one.
    if (!sign.pkcs12.empty()) args.insert(args.end(), {"-pkcs12", sign.pkcs12.string()});
    else args.insert(args.end(), {"-certs", sign.certificate.string(), "-key", sign.key.string()});
    if (!password.empty()) args.insert(args.end(), {"-readpass", password.string()});
    if (!sign.description.empty()) args.insert(args.end(), {"-n", sign.description});
    if (!sign.url.empty()) args.insert(args.end(), {"-i", sign.url});
    if (!sign.timestamp.empty()) args.insert(args.end(), {"-ts", sign.timestamp});
    args.insert(args.end(), {"-h", "sha256", "-in", in.string(), "-out", out.string()});
    return args;
}

// Runs program with args (no shell), its output and errors collected;
// the exit status, or -1 when it could not be started.
int Run(const std::filesystem::path& program, const std::vector<std::string>& args, const std::string& hidden,
        std::string& output) {
    std::vector<char*> argv;
    // The pointers reach into the strings of args, which therefore must stay unchanged until the
    // child has called execve.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // the password's variable is no business of the child's
    std::vector<char*> envp;
    // The equals sign makes the whole name count: hiding PASS drops PASS=x but keeps PASSWORD=x.
    std::string prefix = hidden + "=";
    for (char** e = environ; *e; ++e)
        if (hidden.empty() || std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) envp.push_back(*e);
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copies dup2 makes on 1 and 2
    // do not inherit the flag and stay open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return -1;
    }
    if (pid == 0) {
        // No terminal to ask for a password on; gone when the builder is.
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // prctl, getppid already gives another process, and the child leaves by itself.
        if (::getppid() != parent) ::_exit(127);
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    // Reads to the end before waiting: a child with more output than the pipe holds would block in
    // write while the builder blocked in waitpid. The end of file can come only because the
    // builder has closed its own writing end above.
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A failed execve arrives here as exit status 127, not as -1. A child ended by a signal has no
    // exit status and gives -1, like a failed pipe, fork or wait.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// What osslsigncode said, without the lines OpenSSL leaves behind while it
// tries one key format after another.
std::string Said(const std::string& output) {
    std::string kept;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        std::string_view line(output.data() + at, end - at);
        if (line.find(":DECODER routines:") == std::string_view::npos &&
            line.find(":asn1 encoding routines:") == std::string_view::npos)
            kept.append(line).push_back('\n');
        // Steps over the newline. For a last line without one, end is the size, so at becomes size
        // + 1 and the loop stops.
        at = end + 1;
    }
    while (!kept.empty() && std::isspace(static_cast<unsigned char>(kept.back()))) kept.pop_back();
    return kept;
}

}  // namespace

void SignFile(const SignDef& sign, const std::filesystem::path& in, const std::filesystem::path& out,
              const std::string& shown, const std::filesystem::path& program) {
    // Checked first, so that a missing tool gets a message saying what to install, before any
    // password is written to disk.
    if (::access(program.c_str(), X_OK) != 0)
        throw BuildError(shown, 0, "",
                         "cannot sign: " + program.string() +
                             " is missing; install osslsigncode (the Debian package osslsigncode: apt-get install "
                             "osslsigncode)");
    // Lives until SignFile returns or throws, so the password file is there for the whole run of
    // the child and gone afterwards.
    PrivateFolder folder(shown);
    std::filesystem::path password;
    if (!sign.passwordEnv.empty()) {
        // Only an unset variable is an error. One set to an empty text gives an empty password
        // file, and -readpass is still passed. The file holds the bytes of the value alone, with
        // no newline added.
        const char* value = std::getenv(sign.passwordEnv.c_str());
        if (!value)
            throw BuildError(
                shown, 0, "",
                "cannot sign: the environment variable " + sign.passwordEnv + " (password_env) is not set");
        password = folder.Create("password", {reinterpret_cast<const uint8_t*>(value), std::strlen(value)}, shown);
    }
    std::string output;
    int status = Run(program, Arguments(sign, in, out, password), sign.passwordEnv, output);
    if (status != 0) {
        std::error_code ec;
        // A failed run may leave a partial output behind. An error in removing it is ignored, so
        // that the signing error is the one reported.
        std::filesystem::remove(out, ec);
        if (status < 0) throw BuildError(shown, 0, "", "cannot sign: " + program.string() + " did not run");
        throw BuildError(
            shown, 0, "",
            "osslsigncode could not sign the file (exit status " + std::to_string(status) + "):\n" + Said(output));
    }
}

bool HasSignature(std::span<const uint8_t> image) {
    if (image.size() < 0x40) return false;
    // Held in 64 bits, so that adding to an offset near 4 GiB cannot wrap round and slip past the
    // size checks.
    uint64_t pe = kf::LoadU32(&image[0x3C]);
    if (pe + 24 + 2 > image.size()) return false;
    // The optional header follows the 4-byte PE signature and the 20-byte file header. Its data
    // directories start at 96, or at 112 in a PE32+ image, and entry 4 lies 4 * 8 = 32 bytes
    // further: 128 or 144. The size in the entry's second half decides; zero means no table.
    uint64_t optional = pe + 24;
    bool plus = kf::LoadU16(&image[optional]) == 0x20B;
    uint64_t security = optional + (plus ? 144 : 128);  // data directory 4: the certificate table
    return security + 8 <= image.size() && kf::LoadU32(&image[security + 4]) != 0;
}

// package.sign must be set when there is an uninstaller image without a signature, as it is
// dereferenced without a test.
void SignUninstaller(Package& package, const std::filesystem::path& program) {
    if (!package.hasUninstaller || HasSignature(package.uninstallerImage)) return;
    std::string shown = "the uninstaller image of " + package.file.string();
    std::vector<uint8_t> signedImage;
    {
        // Declared before the stream, so it is destroyed after it: the signed file is read into
        // memory and closed before its folder goes.
        PrivateFolder folder(shown);
        std::filesystem::path in = folder.Create("uninstall.exe", package.uninstallerImage, shown);
        std::filesystem::path out = folder.Path() / "uninstall-signed.exe";
        // osslsigncode creates this file, not Create, so it needs a registration of its own, which
        // both ways out of the block end.
        int slot = RemoveOnSignal(out);
        try {
            SignFile(*package.sign, in, out, shown, program);
        } catch (...) {
            KeepOnSignal(slot);
            throw;
        }
        std::ifstream file(out, std::ios::binary);
        signedImage.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        KeepOnSignal(slot);
        if (!file && !file.eof()) throw BuildError(shown, 0, "", "cannot read the signed uninstaller back");
    }
    // Checked while the package still holds the old image, so that a failure here leaves the
    // package unchanged.
    std::string problem = ImageProblem(signedImage);
    if (!problem.empty()) throw BuildError(shown, 0, "", "signed, " + problem);
    package.uninstallerImage = std::move(signedImage);
    // the tail pads up to the marker, which moves with the image's size
    for (const LanguageDef& language : package.languages)
        for (const ItemDef& item : language.items)
            if ((item.status & kf::STORED_UNINSTALLER) && item.data >= 0)
                package.data[item.data].bytes = UninstallerTail(package.uninstallerImage.size());
}

}  // namespace kb
