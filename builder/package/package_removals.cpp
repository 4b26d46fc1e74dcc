// What kestra-uninstall.exe takes away of a language's [[registry]] and
// [[ini]] entries (the inverse of each), and the values of the Uninstall
// key that the list of installed programs shows besides the name.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <tuple>

#include "package/folder_variables.h"
#include "package/package_load.h"

namespace kb {

namespace {

constexpr uint32_t ROOT_HKCR = 0, ROOT_HKCU = 1, ROOT_HKLM = 2, ROOT_HKU = 3;
constexpr char UNINSTALL_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr size_t MAX_LISTED_TEXT = 1023;  // what the list of installed programs shows of a text

std::vector<std::string> Components(const std::string& key) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t stop = key.find('\\', start);
        parts.push_back(key.substr(start, stop - start));
        if (stop == std::string::npos) return parts;
        start = stop + 1;
    }
}

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool StartsNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() && SameNoCase(text.substr(0, start.size()), start);
}

// key is top itself or lies below it.
bool AtOrBelow(const std::string& key, const std::string& top) {
    return StartsNoCase(key, top) && (key.size() == top.size() || key[top.size()] == '\\');
}

bool AnyOf(const std::string& part, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return SameNoCase(part, n); });
}

// How many levels of a key are the system's, never removed: the first
// level under every root (Software, SYSTEM, Environment, a user's SID and
// its Software under HKU), Software\Microsoft and its like, and among the
// classes the containers that every program shares (CLSID, TypeLib, *,
// ...), while a file type or ProgID of the package's own may go whole.
size_t SystemLevels(uint32_t root, const std::vector<std::string>& parts) {
    size_t base = root == ROOT_HKU ? 1 : 0;  // HKU\<user>\Software\...
    size_t classes = base;                   // where the classes' own keys begin
    if (root != ROOT_HKCR) {
        if (parts.size() < base + 2 || !SameNoCase(parts[base], "Software")) return base + 1;
        if (!SameNoCase(parts[base + 1], "Classes"))
            return base + (AnyOf(parts[base + 1], {"Microsoft", "Policies", "Wow6432Node"}) ? 2 : 1);
        classes = base + 2;
    }
    if (parts.size() > classes &&
        AnyOf(parts[classes], {"CLSID", "Interface", "TypeLib", "AppID", "*", "Directory", "Drive", "Folder",
                               "AllFilesystemObjects", "SystemFileAssociations", "Applications", "MIME"}))
        return classes + 1;
    return classes;
}

uint8_t RootIndex(uint32_t root) { return root <= ROOT_HKU ? static_cast<uint8_t>(root) : ROOT_HKCU; }

// A key the package created whole (it deleted the key before writing
// into it) goes with everything in it, when it lies below the system's keys.
bool MayGoWhole(uint32_t root, const std::string& key) {
    std::vector<std::string> parts = Components(key);
    return parts.size() >= 2 && parts.size() > SystemLevels(root, parts);
}

// The file an INI entry writes, as the uninstaller finds it again: ".\..."
// in the install folder, a bare name in the Windows folder, a full path;
// nullopt when the uninstaller cannot know it.
std::optional<std::string> IniFileForRemoval(const LanguageDef& language, const std::string& file, bool* goesWhole) {
    *goesWhole = false;
    for (const ItemDef& item : language.items) {
        if (!SameNoCase(item.texts[kf::TEXT_NAME], file)) continue;
        if (!(item.flags & kf::ITEM_KEEP_AT_UNINSTALL)) {
            *goesWhole = true;  // the file itself goes, its entries with it
            return std::nullopt;
        }
        if (item.targetKind == kf::TARGET_INSTALL_DIR) return ".\\" + file;
        if (item.targetKind == kf::TARGET_INSTALL_DIR_FLAT) return ".\\" + file.substr(file.find_last_of('\\') + 1);
        return std::nullopt;
    }
    for (auto [variable, form] :
         {std::pair<std::string_view, std::string_view>{"#InstallDir#\\", ".\\"}, {"#Windows#\\", ""}}) {
        if (!StartsNoCase(file, variable)) continue;
        std::string rest = file.substr(variable.size());
        if (rest.empty() || HasVariables(rest)) return std::nullopt;
        if (form.empty() && rest.find('\\') != std::string::npos) return std::nullopt;  // a bare name only
        return std::string(form) + rest;
    }
    if (HasVariables(file)) return std::nullopt;
    return file;
}

}  // namespace

RegistryRemoval RemovalOfValue(uint32_t root, const std::string& key, const std::string& value) {
    std::vector<std::string> parts = Components(key);
    size_t kept = SystemLevels(root, parts);
    if (parts.size() <= kept) return {RootIndex(root), kf::UNREG_VALUE_ONLY, 0, key, value, {}};
    return {RootIndex(root),
            kf::UNREG_VALUE,
            static_cast<uint8_t>(std::min<size_t>(parts.size() - kept - 1, 255)),
            key,
            value,
            {}};
}

void ListEntryRemovals(LoadContext& context, size_t index, std::vector<RegistryRemoval>& registry,
                       std::vector<IniRemoval>& ini) {
    const LanguageDef& language = context.package.languages[index];
    std::string uninstallKey;
    if (language.flags & kf::LANGF_REGISTER_UNINSTALL) uninstallKey = UNINSTALL_KEY + language.uninstallName;

    // undone last entry first; entries that delete at install have no inverse
    std::set<std::tuple<uint8_t, std::string, std::string>> seen;
    for (size_t i = language.registry.size(); i-- > 0;) {
        const RegistryEntryDef& e = language.registry[i];
        if (e.flags & kf::REGISTRY_DELETE) continue;
        uint8_t root = RootIndex(e.root);
        if (root == ROOT_HKLM && !uninstallKey.empty() && AtOrBelow(e.key, uninstallKey)) continue;  // goes whole
        RegistryRemoval removal = RemovalOfValue(root, e.key, e.name);
        removal.where = e.where;
        for (size_t d = 0; d < i; ++d) {
            const RegistryEntryDef& earlier = language.registry[d];
            if ((earlier.flags & kf::REGISTRY_DELETE) && earlier.name.empty() && RootIndex(earlier.root) == root &&
                AtOrBelow(e.key, earlier.key) && MayGoWhole(root, earlier.key)) {
                removal = {root, kf::UNREG_TREE, 0, earlier.key, "", e.where};
                break;
            }
        }
        std::string key = removal.key, value = removal.action == kf::UNREG_TREE ? "" : removal.value;
        for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        for (char& c : value) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (seen.emplace(static_cast<uint8_t>(root | (removal.action == kf::UNREG_TREE ? 0x80 : 0)), key, value).second)
            registry.push_back(removal);
    }

    std::set<std::tuple<std::string, std::string, std::string>> iniSeen;
    for (size_t i = language.ini.size(); i-- > 0;) {
        const IniEntryDef& e = language.ini[i];
        bool goesWhole = false;
        std::optional<std::string> file = IniFileForRemoval(language, e.file, &goesWhole);
        if (goesWhole) continue;
        if (!file) {
            Warning warning{{e.where.line, e.where.field + ".file"},
                            "the uninstaller cannot find this file again (it knows the install folder, the Windows "
                            "folder and paths without variables): the key stays after uninstallation"};
            std::vector<Warning>& warnings = context.package.warnings;
            if (std::none_of(warnings.begin(), warnings.end(), [&](const Warning& w) {
                    return w.where.field == warning.where.field && w.reason == warning.reason;
                }))
                warnings.push_back(warning);
            continue;
        }
        if (iniSeen.emplace(*file, e.section, e.key).second)
            ini.push_back({kf::UNINI_KEY, *file, e.section, e.key, e.where});
    }
}

void AddUninstallKeyValues(LoadContext& context, size_t index) {
    Package& package = context.package;
    LanguageDef& language = package.languages[index];
    if (!(language.flags & kf::LANGF_REGISTER_UNINSTALL) || language.uninstallName.empty()) return;
    std::string key = UNINSTALL_KEY + language.uninstallName;
    std::vector<RegistryEntryDef> values;
    auto text = [&](const char* name, const std::string& data) {
        values.push_back({ROOT_HKLM, 0, key, name, data, {}});
    };
    auto number = [&](const char* name, uint64_t data) {
        values.push_back({ROOT_HKLM, static_cast<uint8_t>(kf::REGISTRY_NUMBER), key, name, std::to_string(data), {}});
    };
    auto given = [&](const char* name, const std::optional<TextValue>& v) {
        if (v) text(name, context.AnsiLimited(index, v->utf8, v->where, MAX_LISTED_TEXT, "a text"));
    };

    // sizes of what the language installs, the uninstaller included
    uint64_t bytes = 0;
    std::string program;
    for (const ItemDef& item : language.items) {
        if (item.status & kf::STORED_UNINSTALLER) bytes += package.uninstallerImage.size();
        if (item.data >= 0) {
            const DataSource& source = package.data[item.data];
            std::error_code ec;
            bytes += source.path.empty() ? source.bytes.size() : std::filesystem::file_size(source.path, ec);
        }
        const std::string& name = item.texts[kf::TEXT_NAME];
        if (program.empty() && !(item.status & kf::STORED_UNINSTALLER) && item.targetKind == kf::TARGET_INSTALL_DIR &&
            name.size() > 4 && SameNoCase(name.substr(name.size() - 4), ".exe"))
            program = name;
    }
    std::string uninstaller = context.Ansi(index, package.uninstallerPlace, context.nameWhere);
    given("DisplayVersion", context.version);
    given("Publisher", context.publisher);
    std::string icon = context.icon      ? context.Ansi(index, context.icon->utf8, context.icon->where)
                       : program.empty() ? uninstaller
                                         : program;
    text("DisplayIcon", "#InstallDir#\\" + icon);
    text("InstallLocation", "#InstallDir#");
    number("EstimatedSize", std::min<uint64_t>((bytes + 1023) / 1024, 0xFFFFFFFF));
    given("URLInfoAbout", context.url);
    number("NoModify", 1);
    number("NoRepair", 1);
    // only kestra-uninstall.exe is known to take /S
    if (package.kestraUninstaller) text("QuietUninstallString", "\"#InstallDir#\\" + uninstaller + "\" /S");
    // first, so that the author's own entries for the key can still change them
    language.registry.insert(language.registry.begin(), values.begin(), values.end());
}

}  // namespace kb
