// Fonts: added to and removed from the system, with the registry value
// that loads them again at the next start of Windows.
#include "base/windows_calls.h"

#include "base/fileio.h"
#include "base/state.h"
#include "engine/callouts.h"
#include "integration/font_name.h"

namespace {

constexpr char TRUETYPE_SUFFIX[] = " (TrueType)";

// The Fonts key's value is the font's full name and " (TrueType)"; a font
// without a name is added or removed all the same, with no value.
void ChangeFont(const char* path, bool add) {
    char name[FONT_NAME_SIZE + sizeof TRUETYPE_SUFFIX];
    ReadFontName(path, name);
    if (add) AddFontResourceA(path);
    else RemoveFontResourceA(path);
    HKEY key;
    if (name[0] != 0 && RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                                      g_setup.isNtPlatform ? "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"
                                                           : "Software\\Microsoft\\Windows\\CurrentVersion\\Fonts",
                                      0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        AppendText(name, TRUETYPE_SUFFIX, sizeof name);
        if (add) {
            const char* file = LastBackslash(path) ? LastBackslash(path) + 1 : path;
            RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                           static_cast<DWORD>(TextLength(file)));
        } else {
            RegDeleteValueA(key, name);
        }
        RegCloseKey(key);
    }
    // every top-level window hears of it; one that hangs is not waited for
    SendMessageTimeoutA(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr);
}

}  // namespace

void InstallFont(const char* path) { ChangeFont(path, true); }
void RemoveFont(const char* path) { ChangeFont(path, false); }
