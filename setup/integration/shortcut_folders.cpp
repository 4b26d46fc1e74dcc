// Folder folder names of shortcuts and the names links are saved under.
#include "integration/shortcuts.h"

#include "kestra_format.h"
#include "base/fileio.h"

namespace {

struct FolderRule {
    const char* name;
    bool takesSubfolder;  // the name may be followed by a subfolder; else it stands alone
    uint8_t user, common;
};

const FolderRule kRules[] = {
    {"#Start Menu#", true, SHELL_START_MENU, SHELL_COMMON_START_MENU},
    {"#Startup#", false, SHELL_STARTUP, SHELL_COMMON_STARTUP},
    {"#QuickLaunch#", false, SHELL_APP_DATA, SHELL_COMMON_APP_DATA},
    {"#Desktop#", true, SHELL_DESKTOP, SHELL_COMMON_DESKTOP},
};

// The text after prefix when text begins with it (ASCII letters folded), else
// null. The prefixes are ASCII: a two-byte character never matches, so the
// comparison stops before its second byte.
const char* AfterPrefix(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        char a = *text, b = *prefix;
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
        if (a != b) return nullptr;
    }
    return text;
}

}  // namespace

void ParseShortcutFolder(const char* folder, bool allUsers, ShortcutFolder* out) {
    out->shellFolder = allUsers ? SHELL_COMMON_PROGRAMS : SHELL_PROGRAMS;
    out->quickLaunch = false;
    out->subfolder = folder;
    for (const FolderRule& rule : kRules) {
        const char* rest = AfterPrefix(folder, rule.name);
        if (rest == nullptr || (*rest != 0 && !rule.takesSubfolder)) continue;
        out->shellFolder = allUsers ? rule.common : rule.user;
        out->quickLaunch = rule.user == SHELL_APP_DATA;
        out->subfolder = *rest == '\\' ? rest + 1 : rest;
        break;
    }
    out->depth = 0;
    for (const char* s = out->subfolder; *s; s = NextChar(s))
        if (*s == '\\') ++out->depth;
}

bool TakeShortcutFolder(const char** cursor, char* out, size_t capacity) {
    const char* s = *cursor;
    if (s == nullptr) return false;
    size_t n = 0;
    for (; s[n] != 0 && s[n] != ';'; ++n) {  // ';' is never the second byte of a character
        if (n + 1 < capacity) out[n] = s[n];
    }
    out[n + 1 < capacity ? n : capacity - 1] = 0;
    *cursor = s[n] == ';' && s[n + 1] != 0 ? s + n + 1 : nullptr;
    return true;
}

bool AppendPathPart(char* path, const char* part) {
    if (TextLength(path) + 1 + TextLength(part) >= kf::PATH_SIZE) return false;
    AppendBackslash(path);
    AppendText(path, part, kf::PATH_SIZE);
    return true;
}

const char* ExtensionOf(const char* path) {
    const char* dot = nullptr;
    for (const char* s = path; *s; s = NextChar(s)) {
        if (*s == '\\' || *s == '/' || *s == ':') dot = nullptr;
        else if (*s == '.') dot = s;
    }
    return dot;
}

void AdoptSavedExtension(char* linkPath, const char* savedPath) {
    char* requested = const_cast<char*>(ExtensionOf(linkPath));
    const char* saved = ExtensionOf(savedPath);
    // in place: the saved extension is not longer than the one it replaces
    if (requested != nullptr && saved != nullptr && TextLength(saved) <= TextLength(requested))
        CopyText(requested, saved, TextLength(requested) + 1);
}
