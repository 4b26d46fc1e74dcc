// The pieces of LoadPackage, shared by the files that read a description:
// package_toml.cpp (package-wide tables), package_language.cpp (languages
// and their texts), package_items.cpp (files, folders, the uninstaller).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "package/codepage.h"
#include "package/package.h"
#include "package/toml_table.h"

namespace kb {

constexpr size_t MAX_PATH_BYTES = kf::PATH_SIZE - 1;  // 259: a path buffer holds the terminator too
constexpr size_t MAX_COMMAND_BYTES = 519;             // general command buffers hold 520 bytes

struct TextValue {
    std::string utf8;
    Where where;
};

// Keys a language table takes; [package] takes them too, as the default of
// every language.
struct LanguageOptions {
    std::optional<TextValue> uninstallName, installDir;
    std::optional<TextValue> license, information;  // file contents
    std::optional<std::pair<std::vector<uint8_t>, Where>> pages;
    std::optional<std::pair<uint32_t, Where>> flags;
    std::optional<uint32_t> pageFlags;
    struct Registry {
        uint32_t root;
        std::string key, value;
        Where where;
    };
    struct Ini {
        std::string file, section, key;
        Where where;
    };
    std::optional<Registry> rememberRegistry;
    std::optional<Ini> rememberIni;
    std::optional<bool> needsRestart;
    std::optional<TextValue> textsFrom;  // the id of the built-in texts to start from
    std::optional<std::pair<std::vector<uint8_t>, Where>> uninstallData;
    std::map<std::pair<int, int>, TextValue> texts;  // (section, index) overrides
    std::map<int, TextValue> uninstallTexts;         // kestra-uninstall.exe's texts by number
};

// Everything the readers share while one description is read.
struct LoadContext {
    Source source;
    Package& package;
    Where nameWhere;  // where the package name was given
    Compression compression = Compression::Auto;
    std::vector<std::unique_ptr<CodePage>> codepages;  // one per language
    // Stored contents by (file, delta base or "", compression, downloaded), each stored once.
    std::map<std::tuple<std::string, std::string, Compression, bool>, int> stored;
    // What the entries read so far need administrators for, with where.
    std::vector<Warning> adminNeeds;
    // [package] keys for the list of installed programs, and the uninstaller given there.
    std::optional<TextValue> version, publisher, icon, url;
    std::optional<std::pair<std::filesystem::path, Where>> uninstallerImage;
    // [package] download = true: every stored file's default, given at downloadWhere.
    bool download = false;
    Where downloadWhere;

    // text in language l's code page; fails at where when it cannot be written.
    std::string Ansi(size_t language, const std::string& utf8, const Where& where) const;
    // Same, and refuses texts longer than limit bytes.
    std::string AnsiLimited(size_t language, const std::string& utf8, const Where& where, size_t limit,
                            const char* what) const;
};

// Reads the language keys of table into options, replacing what they held.
void ReadLanguageOptions(TomlTable& table, LanguageOptions& options);

// Builds language `index` (already in package.languages with id and code
// page set) from its options.
void MakeLanguage(LoadContext& context, size_t index, const LanguageOptions& options);

// Decides whether the setup program asks for administrators: always with
// privileges = "admin"; without the key, when anything in the package
// needs them; privileges = "user" refuses what needs them, with its line.
void SettlePrivileges(LoadContext& context, const std::vector<LanguageOptions>& options);
// The folder variable of the whole machine's places in path ("#Windows#",
// "#Program Files#", ...); empty when it has none.
std::string_view MachineFolderIn(std::string_view path);

std::string ReadTextFile(const Source& source, const std::filesystem::path& path, const Where& where);
std::vector<uint8_t> ReadBinaryFile(const Source& source, const std::filesystem::path& path, const Where& where);

// "zlib", "bzip2" or "auto"; fallback when the key is absent.
Compression ReadCompression(TomlTable& table, std::string_view key, Compression fallback);

// "1.44MB", "700MiB", "4096": bytes; nullopt when the text is not a size.
std::optional<uint64_t> ParseSize(std::string_view text);

// "#RRGGBB", "default" (the system's colour) or a COLORREF number.
std::optional<uint32_t> ReadColour(TomlTable& table, std::string_view key);
// { name, size, bold, italic, charset } into a LOGFONT's fields.
void ReadFont(LoadContext& context, TomlTable& font, FontDef& out);
// [wizard], [pages.NAME] and [backdrop]: the settings' sizes and colours,
// every page layout, the button bar, the picture table and the backdrop.
// Needs the languages made.
void ReadWizardAndLook(LoadContext& context, TomlTable& root);

// The languages an item or entry belongs to (its `languages` key): all
// when the key is absent.
std::vector<bool> ReadLanguageSelection(LoadContext& context, TomlTable& table);

// [uninstaller], or null for the uninstaller without a table ([package]
// uninstaller, else the default).
void ReadUninstaller(LoadContext& context, TomlTable* table);
// package_uninstall.cpp: why image is no Windows program; empty when it is.
std::string ProgramImageProblem(std::span<const uint8_t> image);
// The language's UninstallData for kestra-uninstall.exe: the package, the
// texts, what to remove from the registry and INI files, then the
// language's own uninstall_data (checked to be chunks when authorData says
// where it was given).
void MakeUninstallData(LoadContext& context, size_t index, const LanguageOptions& options);
// extension and extension_data in [package]: the library, checked to be a
// Windows DLL, and its data.
void ReadExtension(LoadContext& context, TomlTable& table);
// Why an author's text for the uninstaller cannot stand (a "%s" where its
// text has none, two of them, too long); empty when it can.
std::string UninstallTextProblem(int id, const std::string& text);

// package_removals.cpp
struct RegistryRemoval {
    uint8_t root, action, depth;  // UninstallRegistryAction; depth: parents that go when empty
    std::string key, value;
    Where where;  // the entry it undoes
};
struct IniRemoval {
    uint8_t action;  // UninstallIniAction
    std::string file, section, key;
    Where where;
};
// A value's removal, with its keys when they are left empty up to the
// package's own key (never Software, Software\Microsoft, CLSID ...).
RegistryRemoval RemovalOfValue(uint32_t root, const std::string& key, const std::string& value);
// The inverse of the language's registry and INI entries, last entry
// first: what it writes goes; entries that delete have none; an INI file
// the uninstaller cannot find again is warned about.
void ListEntryRemovals(LoadContext& context, size_t index, std::vector<RegistryRemoval>& registry,
                       std::vector<IniRemoval>& ini);
// Registry entries for the Uninstall key of a language that registers for
// removal: DisplayVersion, Publisher, DisplayIcon, InstallLocation,
// EstimatedSize, URLInfoAbout, NoModify, NoRepair, QuietUninstallString.
void AddUninstallKeyValues(LoadContext& context, size_t index);
// package_sign.cpp: [sign], its files checked to be readable.
void ReadSign(LoadContext& context, TomlTable& table);
void ReadFiles(LoadContext& context, const toml::array& files);
void ReadFolders(LoadContext& context, const toml::array& folders);
// [[ini]], [[registry]] and [[text_edit]]: each language's system entries.
// Needs the items read.
void ReadEntries(LoadContext& context, TomlTable& root);
// package_identity.cpp: description, copyright and setup_icon of
// [package], with the version and publisher read before them.
void ReadIdentity(LoadContext& context, TomlTable& table);
// "1", "1.2", "1.2.3" or "1.2.3.4", each a number up to 65535; nullopt for
// anything else.
std::optional<std::array<uint16_t, 4>> ParseVersionNumbers(std::string_view text);
// Names the record that first describes each stored content.
void AssignOwners(Package& package);

}  // namespace kb
