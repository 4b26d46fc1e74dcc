#include "base/windows_calls.h"

#include "base/own_folder.h"
#include "base/bounded_format.h"
#include "base/fileio.h"
#include "base/state.h"

namespace {

typedef BOOL(WINAPI* SidToText)(PSID, LPSTR*);
typedef BOOL(WINAPI* TextToDescriptor)(LPCSTR, DWORD, PSECURITY_DESCRIPTOR*, PULONG);

// The access list as text: full control, passed on to what the folder holds,
// for the administrators (BA), the system (SY) and the token's user; P keeps
// the temporary folder's own entries out. Null where the system cannot build
// one from text (Windows 95 to Me, NT 4): the folder is then the system's
// default, still made by this run only.
PSECURITY_DESCRIPTOR OwnDescriptor(bool adminsOnly) {
    HMODULE advapi = GetModuleHandleA("advapi32.dll");
    if (!g_setup.isNtPlatform || !advapi) return nullptr;
    auto toDescriptor = reinterpret_cast<TextToDescriptor>(
        GetProcAddress(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorA"));
    auto sidToText = reinterpret_cast<SidToText>(GetProcAddress(advapi, "ConvertSidToStringSidA"));
    if (!toDescriptor || !sidToText) return nullptr;
    char text[256];
    FormatBounded(text, sizeof text, "%s", "D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)");
    if (!adminsOnly) {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
        union {
            TOKEN_USER user;
            BYTE bytes[128];
        } info;
        DWORD size;
        LPSTR sid = nullptr;
        bool known =
            GetTokenInformation(token, TokenUser, &info, sizeof info, &size) && sidToText(info.user.User.Sid, &sid);
        CloseHandle(token);
        if (!known) return nullptr;
        AppendText(text, "(A;OICI;FA;;;", sizeof text);
        AppendText(text, sid, sizeof text);
        AppendText(text, ")", sizeof text);
        LocalFree(sid);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!toDescriptor(text, 1 /* SDDL_REVISION_1 */, &descriptor, nullptr)) return nullptr;
    return descriptor;
}

}  // namespace

bool MakeOwnFolder(char* buffer, bool adminsOnly, const char* nameFormat) {
    DWORD n = adminsOnly ? GetWindowsDirectoryA(buffer, kf::PATH_SIZE) : GetTempPathA(kf::PATH_SIZE, buffer);
    if (n == 0 || n >= kf::PATH_SIZE - 32) return false;
    if (adminsOnly) {
        AppendBackslash(buffer);
        AppendText(buffer, "Temp", kf::PATH_SIZE);
        CreateDirectoryA(buffer, nullptr);  // normally there; its own access list stays
    }
    AppendBackslash(buffer);
    size_t base = TextLength(buffer);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, OwnDescriptor(adminsOnly), FALSE};
    if (g_setup.isNtPlatform && !attributes.lpSecurityDescriptor && !g_setup.isNt4) return false;
    bool made = false;
    for (int i = 1; i <= 998 && !made; ++i) {
        FormatBounded(buffer + base, kf::PATH_SIZE - base, nameFormat, i);
        made =
            CreateDirectoryA(buffer, attributes.lpSecurityDescriptor ? &attributes : nullptr);  // never one that exists
    }
    if (attributes.lpSecurityDescriptor) LocalFree(attributes.lpSecurityDescriptor);
    if (made) AppendBackslash(buffer);
    return made;
}

bool InOwnFolder(const char* path) {
    char folder[kf::PATH_SIZE];
    CopyText(folder, path, sizeof folder);
    char* slash = LastBackslash(folder);
    if (!slash) return false;
    *slash = 0;
    slash = LastBackslash(folder);
    const char* name = slash ? slash + 1 : folder;
    size_t length = TextLength(name);
    char head[6];
    CopyText(head, name, sizeof head);
    return length > 9 && lstrcmpiA(head, "_inst") == 0 && lstrcmpiA(name + length - 4, ".tmp") == 0;
}

FileHandle MakeTempFile(char* buffer, const char* nameFormat) {
    for (int i = 1; i <= 998; ++i) {
        DWORD n = GetTempPathA(kf::PATH_SIZE, buffer);
        if (n == 0 || n >= kf::PATH_SIZE - 16) return NO_FILE;
        AppendBackslash(buffer);
        char name[64];
        FormatBounded(name, sizeof name, nameFormat, i);
        if (TextLength(buffer) + TextLength(name) >= kf::PATH_SIZE) return NO_FILE;
        AppendText(buffer, name, kf::PATH_SIZE);
        bool taken = false;                                  // taken or not, the next number is tried
        FileHandle created = FileCreateNew(buffer, &taken);  // never truncates what another program put there
        if (created != NO_FILE) return created;
    }
    return NO_FILE;
}
