// Names for the numbers of the setup file: what a package description
// writes and what `kestra inspect` prints. One table per family.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestra_format.h"

namespace kb {

// The names are views of string literals, so they stay valid for the whole run. Several entries
// may share a value: ValueOf accepts each spelling, while NameOf gives the one that stands first.
struct NamedValue {
    std::string_view name;
    uint32_t value;
};

// The numbers 7 to 9 have no name, so NameOf returns an empty view for them. Since "welcome" is 0,
// a lookup must be tested for nullopt and not for zero.
inline constexpr NamedValue PAGE_TYPE_NAMES[] = {
    {"welcome", 0}, {"information", 1}, {"agreement", 2}, {"destination", 3},
    {"ready", 4},   {"progress", 5},    {"finish", 6},    {"language", 10},
};

// Text sections: the page sections carry their page's name.
inline constexpr NamedValue SECTION_NAMES[] = {
    {"welcome", kf::SECTION_WELCOME},     {"information", kf::SECTION_INFORMATION},
    {"agreement", kf::SECTION_AGREEMENT}, {"destination", kf::SECTION_DESTINATION},
    {"ready", kf::SECTION_READY},         {"progress", kf::SECTION_PROGRESS},
    {"finish", kf::SECTION_FINISH},       {"messages", kf::SECTION_MESSAGES},
    {"buttons", kf::SECTION_BUTTONS},     {"language", kf::SECTION_LANGUAGE},
};

// FlagNames follows this order when it prints. A bit without a row here still shows, but only
// inside the closing hexadecimal number.
inline constexpr NamedValue SETTINGS_FLAG_NAMES[] = {
    {"remove-other-languages", kf::SETTINGS_REMOVE_OTHER_LANGUAGES},
    {"backdrop", kf::SETTINGS_BACKDROP},
    {"gradient", kf::SETTINGS_GRADIENT},
    {"maximised", kf::SETTINGS_MAXIMISED},
    {"caption", kf::SETTINGS_CAPTION},
    {"stretch", kf::SETTINGS_STRETCH},
    {"tile", kf::SETTINGS_TILE},
    {"centre-horizontally", kf::SETTINGS_CENTRE_H},
    {"right", kf::SETTINGS_RIGHT},
    {"centre-vertically", kf::SETTINGS_CENTRE_V},
    {"bottom", kf::SETTINGS_BOTTOM},
    {"silent", kf::SETTINGS_SILENT},
    {"restart-when-silent", kf::SETTINGS_RESTART_WHEN_SILENT},
};

// A separate family with its own constants: "separator" looked up in SETTINGS_FLAG_NAMES gives
// nullopt.
inline constexpr NamedValue SETTINGS2_FLAG_NAMES[] = {
    {"separator", kf::SETTINGS2_SEPARATOR},
    {"themed-controls", kf::SETTINGS2_THEMED_CONTROLS},
};

// ValueOf turns one name into one value, so a list of names has to be joined with OR by the
// caller. FlagNames splits the joined value again.
inline constexpr NamedValue LANGUAGE_FLAG_NAMES[] = {
    {"space-existing-only", kf::LANGF_SPACE_EXISTING_ONLY}, {"folder-changeable", kf::LANGF_FOLDER_CHANGEABLE},
    {"remember-registry", kf::LANGF_REMEMBER_REGISTRY},     {"remember-ini", kf::LANGF_REMEMBER_INI},
    {"keep-uninstaller", kf::LANGF_KEEP_UNINSTALLER},       {"register-uninstall", kf::LANGF_REGISTER_UNINSTALL},
    {"document-button", kf::LANGF_DOCUMENT_BUTTON},         {"launch-checkbox", kf::LANGF_LAUNCH_CHECKBOX},
};

// Case matters here: "No-Finish" gives nullopt, because the second pass that ignores case is kept
// for the root keys.
inline constexpr NamedValue PAGE_FLAG_NAMES[] = {
    {"install-without-progress", kf::PAGEF_INSTALL_WITHOUT_PROGRESS},
    {"no-finish", kf::PAGEF_NO_FINISH},
    {"title-in-caption", kf::PAGEF_TITLE_IN_CAPTION},
};

// Item flags a package may name in an item's `flags` list; the others
// follow from dedicated keys (register, menu, desktop, run, time, folder).
inline constexpr NamedValue ITEM_FLAG_NAMES[] = {
    {"not-in-use", kf::ITEM_NOT_IN_USE},
    {"check-version", kf::ITEM_CHECK_VERSION},
    {"check-language", kf::ITEM_CHECK_LANGUAGE},
    {"no-cancel-after", kf::ITEM_NO_CANCEL_AFTER},
    {"from-source", kf::ITEM_FROM_SOURCE},
    {"only-if-absent", kf::ITEM_ONLY_IF_ABSENT},
    {"keep-at-uninstall", kf::ITEM_KEEP_AT_UNINSTALL},
    {"on-source", kf::ITEM_ON_SOURCE},
    {"shared-count", kf::ITEM_SHARED_COUNT},
    {"screen-saver", kf::ITEM_SCREEN_SAVER},
};

// Every single-bit item flag, for printing.
inline constexpr NamedValue ALL_ITEM_FLAG_NAMES[] = {
    {"not-in-use", kf::ITEM_NOT_IN_USE},
    {"check-version", kf::ITEM_CHECK_VERSION},
    {"check-language", kf::ITEM_CHECK_LANGUAGE},
    {"has-times", kf::ITEM_HAS_TIMES},
    {"no-cancel-after", kf::ITEM_NO_CANCEL_AFTER},
    {"from-source", kf::ITEM_FROM_SOURCE},
    {"only-if-absent", kf::ITEM_ONLY_IF_ABSENT},
    {"keep-at-uninstall", kf::ITEM_KEEP_AT_UNINSTALL},
    {"on-source", kf::ITEM_ON_SOURCE},
    {"folder", kf::ITEM_FOLDER},
    {"shared-count", kf::ITEM_SHARED_COUNT},
    {"screen-saver", kf::ITEM_SCREEN_SAVER},
    {"register", kf::ITEM_REGISTER},
    {"download", kf::ITEM_DOWNLOAD},
    {"menu-all-users", kf::ITEM_MENU_ALL_USERS},
    {"desktop-all-users", kf::ITEM_DESKTOP_ALL_USERS},
    {"open-document", kf::ITEM_OPEN_DOCUMENT},
    {"wait", kf::ITEM_WAIT},
    {"delete-after-run", kf::ITEM_DELETE_AFTER_RUN},
    {"ask-first", kf::ITEM_ASK_FIRST},
    {"after-restart", kf::ITEM_AFTER_RESTART},
};

// When no bit is set, FlagNames gives an empty list and not "0x0".
inline constexpr NamedValue EXTRA_FLAG_NAMES[] = {
    {"read-only", kf::EXTRA_READ_ONLY},
    {"reg-file", kf::EXTRA_REG_FILE},
    {"type-library", kf::EXTRA_TYPE_LIBRARY},
};

// NameOf compares the whole number and gives an empty view for a kind not listed, so a caller that
// prints it needs its own fallback.
inline constexpr NamedValue STORED_KIND_NAMES[] = {
    {"patch", kf::STORED_PATCH},
    {"uninstaller", kf::STORED_UNINSTALLER},
};

// Single systems stand before the groups on purpose. For 95, 98 and me together FlagNames gives
// those three names, and "9x" finds no bit left. With the groups first it would print "9x"
// instead. A value of 95 and 98 alone never matches "9x", as the bit for me is missing.
inline constexpr NamedValue OS_NAMES[] = {
    {"95", kf::OS_95},
    {"98", kf::OS_98},
    {"me", kf::OS_ME},
    {"nt4", kf::OS_NT4},
    {"2000", kf::OS_2000},
    {"xp", kf::OS_XP},
    {"9x", kf::OS_95 | kf::OS_98 | kf::OS_ME},
    {"nt", kf::OS_NT4 | kf::OS_2000 | kf::OS_XP},
    {"all", kf::ITEM_OS_MASK},
};

// NameList quotes these in the order written here, so an error message starts with "install-dir",
// "windows".
inline constexpr NamedValue TARGET_KIND_NAMES[] = {
    {"install-dir", kf::TARGET_INSTALL_DIR},
    {"windows", kf::TARGET_WINDOWS},
    {"shared-system", kf::TARGET_SHARED_SYSTEM},
    {"fonts", kf::TARGET_FONTS},
    {"install-dir-flat", kf::TARGET_INSTALL_DIR_FLAT},
    {"desktop", kf::TARGET_DESKTOP},
    {"common-desktop", kf::TARGET_COMMON_DESKTOP},
    {"temp", kf::TARGET_TEMP},
    {"custom", kf::TARGET_CUSTOM},
    {"documents", kf::TARGET_DOCUMENTS},
    {"appdata", kf::TARGET_APPDATA},
};

// Plain numbers, not bits, so look them up with NameOf. FlagNames would split 3 into
// "after-install" and "finish-page" and lose "end-of-setup".
inline constexpr NamedValue RUN_KIND_NAMES[] = {
    {"never", 0}, {"after-install", 1}, {"finish-page", 2}, {"end-of-setup", 3}, {"launch", 4},
};

// Both spellings are read, but NameOf finds the one with z first: 1 prints as "minimized" even
// when the package wrote "minimised".
inline constexpr NamedValue SHOW_NAMES[] = {
    {"normal", 0}, {"minimized", 1}, {"minimised", 1}, {"maximized", 2}, {"maximised", 2},
};

// Root key index of the LanguageRecord; the autorun root is 0x80000000 + index.
inline constexpr NamedValue ROOT_KEY_NAMES[] = {
    {"HKCR", 0}, {"HKEY_CLASSES_ROOT", 0},  {"HKCU", 1}, {"HKEY_CURRENT_USER", 1},
    {"HKLM", 2}, {"HKEY_LOCAL_MACHINE", 2}, {"HKU", 3},  {"HKEY_USERS", 3},
};
// Added to a root index it gives the predefined Windows key handle: HKLM is 2, so its handle value
// is 0x80000002.
constexpr uint32_t PREDEFINED_ROOT_BASE = 0x80000000;

// Kept as an array of one so that the same span functions serve it. The item and registry tables
// use this name too, each with its own constant, so a lookup must use the right family's table.
inline constexpr NamedValue INI_FLAG_NAMES[] = {{"only-if-absent", kf::INI_ONLY_IF_ABSENT}};
// A new registry flag needs a row here for both directions: without it ValueOf refuses the name
// and FlagNames shows only hexadecimal.
inline constexpr NamedValue REGISTRY_FLAG_NAMES[] = {
    {"only-if-absent", kf::REGISTRY_ONLY_IF_ABSENT},
    {"number", kf::REGISTRY_NUMBER},
    {"delete", kf::REGISTRY_DELETE},
};
// Printed in this order, "append" before "line-break", whatever order the flags were given in.
inline constexpr NamedValue EDIT_FLAG_NAMES[] = {{"append", kf::EDIT_APPEND}, {"line-break", kf::EDIT_LINE_BREAK}};

// Unlike the other tables' lower-case words these are in mixed case, and a lookup must match it
// exactly.
inline constexpr NamedValue CHUNK_KIND_NAMES[] = {
    {"SetupSettings", kf::CHUNK_SETTINGS},
    {"PictureTable", kf::CHUNK_PICTURE_TABLE},
    {"BackdropImage", kf::CHUNK_BACKDROP_IMAGE},
    {"TitleText", kf::CHUNK_TITLE_TEXT},
    {"ExtensionLibrary", kf::CHUNK_EXTENSION_LIBRARY},
    {"ItemList", kf::CHUNK_ITEM_LIST},
    {"PreviewRequest", kf::CHUNK_PREVIEW_REQUEST},
    {"TitleFont", kf::CHUNK_TITLE_FONT},
    {"LanguageRecord", kf::CHUNK_LANGUAGE},
    {"UninstallerImage", kf::CHUNK_UNINSTALLER_IMAGE},
    {"IniEntries", kf::CHUNK_INI_ENTRIES},
    {"RegistryEntries", kf::CHUNK_REGISTRY_ENTRIES},
    {"TextEdits", kf::CHUNK_TEXT_EDITS},
    {"ScreenSizeList", kf::CHUNK_SCREEN_SIZES},
    {"UninstallData", kf::CHUNK_UNINSTALL_DATA},
    {"ExtensionData", kf::CHUNK_EXTENSION_DATA},
    {"VolumeDigests", kf::CHUNK_VOLUME_DIGESTS},
    {"EndMarker", kf::CHUNK_END},
};

// Exact, case-sensitive lookups (root key names also match in any case).
std::optional<uint32_t> ValueOf(std::span<const NamedValue> table, std::string_view name);
// The first name with that value; empty when none.
std::string_view NameOf(std::span<const NamedValue> table, uint32_t value);
// The names of the bits set in value, in table order; bits without a name
// come last as one hexadecimal number.
std::vector<std::string> FlagNames(std::span<const NamedValue> table, uint32_t value);
// "a", "b" or "c": the names of a table, for error messages.
std::string NameList(std::span<const NamedValue> table);

// Upper-case digits without leading zeros: 255 gives "0xFF" and 0 gives "0x0".
std::string Hex(uint64_t value);

}  // namespace kb
