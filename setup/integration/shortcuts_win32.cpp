// The items' shortcuts as shell links, made through the shell-link COM
// object, and their ShortcutEntry records in the uninstall log. A shortcut
// that cannot be made is passed over without a word.
#include "base/windows_calls.h"
#include <shlobj.h>

#include "base/state.h"
#include "base/uninstall_log.h"
#include "setupdata/loader.h"
#include "engine/callouts.h"
#include "engine/engine.h"
#include "engine/variables.h"
#include "integration/shortcuts.h"

namespace {

// Defined here rather than taken from libuuid, which the image does not link.
const GUID kClsidShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const GUID kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The show commands of a shortcut's window states 0 to 3: 1 minimized, 2 maximized, else normal.
const uint8_t kShowCommands[4] = {SW_SHOWNORMAL, SW_SHOWMINNOACTIVE, SW_SHOWMAXIMIZED, SW_SHOWNORMAL};

// One shortcut of an item, to be placed in each folder of its list.
struct Shortcut {
    const char* name;       // file name of the link, extension included
    const char* arguments;  // variables expanded
    const char* iconFile;   // empty: the shell's choice
    int iconIndex;
    int showCommand;
    bool allUsers;  // as the item asks; only the NT family has all-users folders
};

// The UninstallShortcuts chunk while it is written.
struct ShortcutLog {
    FileHandle file;  // the uninstaller
    uint32_t header;  // where the chunk header stands; 0 before it is written (the uninstaller comes first)
    uint32_t end;     // the end of the last complete entry
    uint32_t count;
};

// The chunk header and the count, as they stand so far.
void WriteShortcutHeader(const ShortcutLog& log) {
    uint8_t head[kf::CHUNK_HEADER_SIZE + 4];
    kf::StoreU32(head, kf::CHUNK_UNINSTALL_SHORTCUTS);  // flags 0
    kf::StoreU32(head + 4, log.end - log.header - kf::CHUNK_HEADER_SIZE);
    kf::StoreU32(head + 8, log.count);
    FileWrite(log.file, head, sizeof head);
}

// MS-DOS programs get ".pif" files: when the system does not say what it
// saved, a ".pif" beside a missing ".lnk" is the link.
void GuessSavedName(char* linkPath) {
    const char* extension = ExtensionOf(linkPath);
    if (FileExists(linkPath) || extension == nullptr || !SameTextNoCase(extension, ".lnk")) return;
    ReplaceExtension(linkPath, ".pif", kf::PATH_SIZE);
    if (!FileExists(linkPath)) ReplaceExtension(linkPath, ".lnk", kf::PATH_SIZE);
}

// Saves a link to the current target path; a COM result, negative on
// failure. linkPath takes the extension the system saved it under.
HRESULT CreateLink(const Shortcut& s, char* linkPath) {
    IShellLinkA* link = nullptr;
    HRESULT result = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                                      reinterpret_cast<void**>(&link));
    if (FAILED(result)) return result;
    link->SetPath(g_targetPath);
    char folder[kf::PATH_SIZE];
    CopyText(folder, g_targetPath, sizeof folder);
    if (char* last = LastBackslash(folder)) {
        last[1] = 0;
        StripBackslash(folder);  // a drive root keeps its backslash: "C:" alone names a relative folder
        link->SetWorkingDirectory(folder);
    }
    if (s.arguments[0]) link->SetArguments(s.arguments);
    if (s.iconFile[0]) link->SetIconLocation(s.iconFile, s.iconIndex);
    link->SetShowCmd(s.showCommand);
    IPersistFile* file = nullptr;
    result = link->QueryInterface(kIidPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(result)) {
        WCHAR wide[kf::PATH_SIZE];
        result = MultiByteToWideChar(CP_ACP, 0, linkPath, -1, wide, kf::PATH_SIZE) ? file->Save(wide, TRUE) : E_FAIL;
        if (SUCCEEDED(result)) {
            LPOLESTR saved = nullptr;
            char savedPath[kf::PATH_SIZE];
            bool named = SUCCEEDED(file->GetCurFile(&saved)) && saved != nullptr &&
                         WideCharToMultiByte(CP_ACP, 0, saved, -1, savedPath, sizeof savedPath, nullptr, nullptr) > 1;
            CoTaskMemFree(saved);
            if (named) AdoptSavedExtension(linkPath, savedPath);
            else GuessSavedName(linkPath);
        }
        file->Release();
    }
    link->Release();
    return result;
}

// Places one shortcut in the folder a folder name stands for, creating the
// folder when needed, and logs it. 1 when the link was saved.
int PlaceShortcut(const Shortcut& s, const char* folderText, ShortcutLog* log) {
    bool allUsers = s.allUsers && g_setup.isNtPlatform;
    ShortcutFolder place;
    ParseShortcutFolder(folderText, allUsers, &place);
    char folder[kf::PATH_SIZE];
    if (place.quickLaunch) {
        // application data with the same fallbacks as its variables; an
        // unknown folder leaves the variable as it stands
        ExpandVariables(folder, allUsers ? "#AllUsersAppData#" : "#AppData#", sizeof folder);
        if (folder[0] == '#' || !AppendPathPart(folder, "Microsoft\\Internet Explorer\\Quick Launch")) return 0;
    } else if (!SpecialFolderPath(place.shellFolder, folder)) {
        return 0;
    }
    // a path that would not fit is no shortcut: cut, it would name another folder
    char link[kf::PATH_SIZE];
    if (!AppendPathPart(folder, place.subfolder)) return 0;
    StripBackslash(folder);
    CopyText(link, folder, sizeof link);
    if (!AppendPathPart(link, s.name)) return 0;
    if (!SetCurrentDirectoryA(folder)) {
        CreateFolderChain(link);
        if (!SetCurrentDirectoryA(folder)) return 0;
    }
    if (FAILED(CreateLink(s, link))) return 0;
    if (log != nullptr && log->header != 0) {
        // an entry that cannot be written is taken back: the count and size stay true
        if (FileWrite(log->file, &place.depth, 1) == 0 && WriteCountedText(log->file, folder) &&
            WriteCountedText(log->file, LastBackslash(link) + 1)) {
            log->end = static_cast<uint32_t>(FileTell(log->file));
            ++log->count;
        } else {
            FileSeek(log->file, log->end, SEEK_FROM_START);
        }
    }
    return 1;
}

// The item's menu shortcut (desktop false) or desktop shortcut, in every
// folder it names, to the current target path.
void PlaceItemShortcut(const uint8_t* item, bool desktop, ShortcutLog* log) {
    int nameText = desktop ? kf::TEXT_DESKTOP_SHORTCUT : kf::TEXT_MENU_SHORTCUT;
    const char* name = ItemText(item, nameText);
    if (name[0] == 0) return;
    const char* argumentText = ItemText(item, nameText + 1);
    uint32_t length = ExpandVariables(nullptr, argumentText, 0);
    char* arguments = static_cast<char*>(MemAlloc(length + 1));
    if (arguments == nullptr) return;
    ExpandVariables(arguments, argumentText, length + 1);
    uint32_t flags = ItemFlags(item);
    int iconIndex = desktop ? 0 : kf::LoadU16(item + kf::ITEM_MENU_ICON_INDEX);
    // icon files lie in the install folder, or beside the setup program for an item kept there
    const char* iconText = ItemText(item, nameText + 2);
    char icon[kf::PATH_SIZE];
    icon[0] = 0;
    if (iconText[0] && (flags & kf::ITEM_ON_SOURCE)) {
        BesideSetupProgram(iconText, icon);
    } else if (iconText[0]) {
        CopyText(icon, g_buf.installDir, sizeof icon);
        if (!AppendPathPart(icon, iconText)) icon[0] = 0;
    } else if (iconIndex != 0) {
        CopyText(icon, g_targetPath, sizeof icon);  // another icon of the program itself
    }
    Shortcut s = {name,
                  arguments,
                  icon,
                  iconIndex,
                  kShowCommands[(ItemField(item, kf::ITEM_EXTRA_FLAGS) >> (desktop ? 2 : 0)) & 3],
                  (flags & (desktop ? kf::ITEM_DESKTOP_ALL_USERS : kf::ITEM_MENU_ALL_USERS)) != 0};
    const char* list = desktop ? "#Desktop#" : ItemText(item, kf::TEXT_MENU_FOLDERS);
    char folder[COMMAND_SIZE];
    while (TakeShortcutFolder(&list, folder, sizeof folder)) PlaceShortcut(s, folder, log);
    MemFree(&arguments);
}

}  // namespace

void CreateShortcuts(FileHandle file) {
    ShortcutLog log = {file, 0, 0, 0};
    uint8_t* item = g_lang.firstItem;
    for (uint32_t i = 0; i < g_lang.itemCount; ++i, item = NextItem(item)) {
        uint32_t flags = ItemFlags(item);
        if (!(flags & g_setup.osFamily & kf::ITEM_OS_MASK)) continue;  // made for another Windows version
        if (!ItemText(item, kf::TEXT_MENU_SHORTCUT)[0] && !ItemText(item, kf::TEXT_DESKTOP_SHORTCUT)[0]) continue;
        if (file != NO_FILE && log.header == 0) {
            log.header = static_cast<uint32_t>(FileTell(file));
            log.end = log.header + kf::CHUNK_HEADER_SIZE + 4;
            WriteShortcutHeader(log);  // provisional: size and count follow at the end
        }
        ResolveItemPath(item);
        for (int desktop = 0; desktop < 2; ++desktop)
            PlaceItemShortcut(item, desktop != 0, (flags & kf::ITEM_KEEP_AT_UNINSTALL) ? nullptr : &log);
    }
    if (log.header != 0 && FileSeek(file, log.header, SEEK_FROM_START) >= 0) WriteShortcutHeader(log);
    if (log.header != 0) FileSeek(file, log.end, SEEK_FROM_START);
}
