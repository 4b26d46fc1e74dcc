// [sign]: how the setup file is signed. Only paths and names are read
// here; the password stays in the environment until signing.
#include <cctype>

#include "base/file_problem.h"
#include "package/package_load.h"

namespace kb {

namespace {

// The empty test comes first because name[0] is read right after it. "KESTRA_1" passes; "",
// "1KESTRA" and "A-B" do not.
bool IsVariableName(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

bool StartsWith(const std::string& text, std::string_view head) {
    if (text.size() < head.size()) return false;
    for (size_t i = 0; i < head.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != head[i]) return false;
    return true;
}

// Works on bytes. Without the cast, the bytes of a UTF-8 letter (0x80 and up) would be negative
// where char is signed, and would count as below 0x20.
bool HasControl(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
    return false;
}

// An empty path means the key was not given; ReadSign tells the allowed combinations apart by
// that. A file that is named but has a problem fails here.
std::filesystem::path SigningFile(TomlTable& table, std::string_view key) {
    std::optional<std::filesystem::path> path = table.Path(key);
    if (!path) return {};
    std::string problem = FileProblem(*path);
    if (!problem.empty()) table.Fail(key, problem + ": " + path->string());
    return *path;
}

}  // namespace

void ReadSign(LoadContext& context, TomlTable& table) {
    // Refused before anything else is read, and never repeated: a secret
    // in the description would travel with every copy of it.
    for (auto&& [key, node] : table.Raw()) {
        std::string name(key.str());
        // "Password" and "passphrase" are refused alike; only the exact lower-case password_env
        // gets by.
        if (StartsWith(name, "pass") && name != "password_env")
            table.Fail(name,
                       "a password never belongs in the package description; put it in an environment variable "
                       "and name that variable with password_env = \"KESTRA_SIGN_PASSWORD\"");
    }
    SignDef sign;
    sign.where = {table.Line(), table.Field()};
    sign.certificate = SigningFile(table, "certificate");
    sign.key = SigningFile(table, "key");
    sign.pkcs12 = SigningFile(table, "pkcs12");
    if (!sign.pkcs12.empty() && (!sign.certificate.empty() || !sign.key.empty()))
        table.Fail("pkcs12", "give either certificate and key or pkcs12, not both");
    if (sign.pkcs12.empty() && sign.certificate.empty() && sign.key.empty())
        table.FailHere("[sign] needs certificate and key, or pkcs12");
    // Here pkcs12 stands alone with both others empty, or is itself empty and at least one other
    // is set. Unequal emptiness therefore means half a pair, and the half that was given is the
    // field named in the message.
    if (sign.certificate.empty() != sign.key.empty())
        table.Fail(sign.key.empty() ? "certificate" : "key",
                   sign.key.empty() ? "a certificate needs its key (key = \"key.pem\")"
                                    : "a key needs its certificate (certificate = \"cert.pem\")");
    if (auto v = table.String("password_env")) {
        if (!IsVariableName(*v))
            table.Fail("password_env",
                       "expected the name of an environment variable, such as "
                       "\"KESTRA_SIGN_PASSWORD\"");
        sign.passwordEnv = *v;
    }
    if (auto v = table.String("timestamp")) {
        if (!(StartsWith(*v, "http://") || StartsWith(*v, "https://")) || v->size() < 9 || HasControl(*v) ||
            v->find(' ') != std::string::npos)
            table.Fail("timestamp", "expected the address of a time-stamp server, \"http://...\" or \"https://...\"");
        sign.timestamp = *v;
    }
    for (auto [key, out] :
         {std::pair<std::string_view, std::string*>{"description", &sign.description}, {"url", &sign.url}}) {
        // A missing key leaves the text empty while a given but empty one fails, so an empty
        // description or url in SignDef means that none was given.
        if (auto v = table.String(key)) {
            if (v->empty() || HasControl(*v)) table.Fail(key, "expected a text without control characters");
            *out = *v;
        }
    }
    table.RejectUnknown();
    context.package.sign = std::move(sign);
}

}  // namespace kb
