// Shortcuts: the shell links of the items' programs-menu and desktop
// shortcuts. Where a folder name puts a link and which name the
// system saved it under are portable (shortcut_folders.cpp); making the
// links and logging them is Win32 (shortcuts_win32.cpp, CreateShortcuts
// in engine/callouts.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

// The shell's numbers of the folders a shortcut can go to.
enum ShellFolder {
    SHELL_PROGRAMS = 2,
    SHELL_STARTUP = 7,
    SHELL_START_MENU = 11,
    SHELL_DESKTOP = 16,
    SHELL_COMMON_START_MENU = 22,
    SHELL_COMMON_PROGRAMS = 23,
    SHELL_COMMON_STARTUP = 24,
    SHELL_COMMON_DESKTOP = 25,
    SHELL_APP_DATA = 26,
    SHELL_COMMON_APP_DATA = 35,
};

// One folder name of a shortcut's folder list: "#Start Menu#"
// and "#Desktop#" with an optional subfolder after them, "#Startup#",
// "#QuickLaunch#", or else a subfolder of the Programs menu.
struct ShortcutFolder {
    int shellFolder;        // ShellFolder, of all users or of the current user
    bool quickLaunch;       // shellFolder is application data; the Quick Launch path follows it
    const char* subfolder;  // inside the folder name; empty for none
    uint8_t depth;          // backslashes in subfolder, as the uninstall log records it
};
// Names compared without regard to case; allUsers picks the all-users
// column (the caller decides whether the running system has one).
void ParseShortcutFolder(const char* folder, bool allUsers, ShortcutFolder* out);

// The next folder name of a ";"-separated list into out (cut at
// capacity); false when the list is done. Start with *cursor at the list:
// an empty list is one empty folder name, and a ";" at the very end
// ends the list.
bool TakeShortcutFolder(const char** cursor, char* out, size_t capacity);

// Appends a backslash (unless path is empty or ends in one) and part to a
// PATH_SIZE path; false, path unchanged, when the result would not fit.
bool AppendPathPart(char* path, const char* part);

// The extension of path's last component, from its last "."; null when
// that component has none.
const char* ExtensionOf(const char* path);
// The system may save a link under another extension (".pif" for an MS-DOS
// program): the requested extension of linkPath becomes that of savedPath
// when both have one and the saved one is not longer.
void AdoptSavedExtension(char* linkPath, const char* savedPath);
