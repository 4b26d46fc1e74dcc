// Items: [[file]], [[folder]] and [uninstaller], each copied into the item
// list of every language it belongs to, with contents stored once.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "base/file_problem.h"
#include "base/setup_file.h"
#include "base/source_date.h"
#include "package/folder_variables.h"
#include "package/package_load.h"
#include "package/target_names.h"
#include "package/version_info.h"

namespace kb {

// Gives one flag per package language, in the package's order, which Distribute later walks by
// index. Without the key every language is chosen; with it only the named ones, and naming one
// twice changes nothing. The package's languages must be known before this runs.
std::vector<bool> ReadLanguageSelection(LoadContext& context, TomlTable& table) {
    const std::vector<LanguageDef>& languages = context.package.languages;
    std::vector<bool> chosen(languages.size(), true);
    std::optional<std::vector<std::string>> ids = table.Strings("languages");
    if (!ids) return chosen;
    std::fill(chosen.begin(), chosen.end(), false);
    for (const std::string& id : *ids) {
        auto it = std::find_if(languages.begin(), languages.end(), [&](const LanguageDef& l) { return l.id == id; });
        if (it == languages.end()) {
            std::string known;
            for (const LanguageDef& l : languages) known += (known.empty() ? "\"" : ", \"") + l.id + "\"";
            table.Fail("languages", "unknown language \"" + id + "\"; the package has " + known);
        }
        // The distance from the start is the language's index: with de, en and fr in the package,
        // ["fr"] gives false, false, true.
        chosen[it - languages.begin()] = true;
    }
    // An empty list leaves every flag false, and Distribute would then put the item nowhere
    // without a word.
    if (ids->empty()) table.Fail("languages", "the list of languages is empty");
    return chosen;
}

namespace {

// Distribute uses one index for this table, the item's texts and their limits, so the order here
// must follow the kf::TEXT_ constants. The last entry is the folder of a custom target.
constexpr const char* TEXT_WHAT[kf::ITEM_TEXTS + 1] = {
    "a target name",   "a menu folder list", "a shortcut name", "an argument list", "an icon path",
    "a shortcut name", "an argument list",   "an icon path",    "an argument list", "a folder path"};

// Windows file times count 100 ns steps from 1601-01-01.
constexpr int64_t UNIX_TO_FILETIME_SECONDS = 11644473600LL;

// An item as written in the description, before it goes into each language.
struct Draft {
    ItemDef def;  // texts still UTF-8
    std::array<Where, kf::ITEM_TEXTS + 1> textWhere;
    std::vector<bool> languages;
};

// The target kinds whose name may hold folders, as in "bin\tool.exe". ReadFolder accepts only
// these and a custom folder.
bool UsesWholeName(uint32_t kind) {
    return kind == kf::TARGET_INSTALL_DIR || kind == kf::TARGET_DOCUMENTS || kind == kf::TARGET_APPDATA;
}

// An absent key stands for all Windows versions of the mask, while a key that names none is an
// error. The result is meant for the item's flags, where the versions share one word with the
// other flags.
uint32_t ReadOs(TomlTable& table) {
    std::optional<uint32_t> os = table.NamedFlags("os", OS_NAMES);
    if (os && *os == 0) table.Fail("os", "the item applies to no Windows version");
    return os.value_or(kf::ITEM_OS_MASK);
}

// A relative Windows path: backslashes, no drive, no "..", no empty parts.
std::string ReadRelativeName(TomlTable& table, std::string_view key, std::string name) {
    // Slashes turn first, so the tests below need to know one separator only: "bin/tool.exe" is
    // checked and returned as "bin\tool.exe".
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.empty()) table.Fail(key, "the name is empty");
    if (name.find(':') != std::string::npos || name.front() == '\\')
        table.Fail(key, "\"" + name + "\" must be relative to its target folder");
    size_t start = 0;
    // The loop takes one more turn when the name ends in a backslash: "data\" has 5 characters, so
    // start = 5 still equals the size and gives an empty last part.
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos) end = name.size();
        std::string_view part(name.data() + start, end - start);
        // An empty part passes only at the very end, which lets a folder be written as "data\" but
        // refuses "a\\b".
        if ((part.empty() && end != name.size()) || part == "." || part == "..")
            table.Fail(key, "\"" + name + "\" has an empty, \".\" or \"..\" folder");
        std::string problem = WindowsNameProblem(part);
        if (!problem.empty()) table.Fail(key, "\"" + std::string(part) + "\" " + problem);
        start = end + 1;
    }
    return name;
}

// Reads the target, the install folder when absent. The folder key and target "custom" go
// together: either one without the other stops the build. The folder's text takes the slot behind
// the ordinary texts, which Distribute converts for this kind only.
uint32_t ReadTarget(TomlTable& table, Draft& draft) {
    uint32_t kind = table.Named("target", TARGET_KIND_NAMES).value_or(kf::TARGET_INSTALL_DIR);
    std::optional<std::string> folder = table.String("folder");
    if (kind == kf::TARGET_CUSTOM) {
        if (!folder || folder->empty()) table.Fail("target", "target \"custom\" needs a folder");
        CheckVariables(table.Src(), table.WhereOf("folder"), *folder, VariableText::Expanded);
        draft.def.texts[kf::TEXT_CUSTOM_FOLDER] = *folder;
        draft.textWhere[kf::TEXT_CUSTOM_FOLDER] = table.WhereOf("folder");
    } else if (folder) {
        table.Fail("folder", "folder is only for target \"custom\"");
    }
    draft.def.targetKind = kind;
    return kind;
}

// Adds .lnk unless the name already ends in .lnk or .pif in any letter case: "Notes" becomes
// "Notes.lnk", "NOTES.LNK" stays as it is.
std::string ShortcutFileName(std::string name) {
    auto endsWith = [&](std::string_view ext) {
        // The size test keeps the backward comparison inside a name shorter than ext. Only the
        // name's letters are lowered, so ext has to be given in lower case.
        return name.size() >= ext.size() &&
               std::equal(ext.rbegin(), ext.rend(), name.rbegin(), [](char a, char b) { return a == std::tolower(b); });
    };
    if (!endsWith(".lnk") && !endsWith(".pif")) name += ".lnk";
    return name;
}

// Reads the menu or the desktop sub-table into the one ItemDef, which has a separate set of texts
// for each; key picks the set. Without the sub-table nothing is changed. Only the menu branch
// reads folders and icon_index, so RejectUnknown refuses them for a desktop shortcut.
void ReadShortcut(LoadContext& context, TomlTable& item, std::string_view key, Draft& draft) {
    const toml::table* raw = item.Table(key);
    if (!raw) return;
    bool menu = key == "menu";
    TomlTable t(*raw, item.FieldOf(key), item.Src());
    std::optional<std::string> name = t.String("name");
    if (!name || name->empty()) t.FailHere("a shortcut needs a name");
    if (name->find_first_of("\\/:") != std::string::npos)
        t.Fail("name", "a shortcut name is a file name, without folders");
    ItemDef& s = draft.def;
    int nameText = menu ? kf::TEXT_MENU_SHORTCUT : kf::TEXT_DESKTOP_SHORTCUT;
    s.texts[nameText] = ShortcutFileName(*name);
    draft.textWhere[nameText] = t.WhereOf("name");
    // An absent key leaves the item's text and its place untouched. The kind tells CheckVariables
    // which rules apply: arguments are expanded, an icon path is literal.
    auto text = [&](std::string_view k, int index, VariableText kind) {
        if (auto v = t.String(k)) {
            CheckVariables(t.Src(), t.WhereOf(k), *v, kind);
            s.texts[index] = *v;
            draft.textWhere[index] = t.WhereOf(k);
        }
    };
    text("arguments", menu ? kf::TEXT_MENU_ARGUMENTS : kf::TEXT_DESKTOP_ARGUMENTS, VariableText::Expanded);
    text("icon", menu ? kf::TEXT_MENU_ICON : kf::TEXT_DESKTOP_ICON, VariableText::Literal);
    uint32_t show = t.Named("show", SHOW_NAMES).value_or(0);
    bool allUsers = t.Bool("all_users").value_or(false);
    if (menu) {
        // Without the key the shortcut goes into one menu folder named after the package; an empty
        // list gives an empty text instead.
        std::vector<std::string> folders =
            t.Strings("folders").value_or(std::vector<std::string>{context.package.name});
        std::string list;
        for (const std::string& f : folders) {
            // The folders are stored as one text with ";" between them, ["Games", "Tools"] as
            // "Games;Tools", so a ";" inside a name would split it in two.
            if (f.find(';') != std::string::npos) t.Fail("folders", "a folder name cannot hold \";\"");
            CheckVariables(t.Src(), t.WhereOf("folders"), f, VariableText::MenuFolder);
            list += (list.empty() ? "" : ";") + f;
        }
        s.texts[kf::TEXT_MENU_FOLDERS] = list;
        draft.textWhere[kf::TEXT_MENU_FOLDERS] = t.WhereOf("folders");
        s.menuIconIndex = static_cast<uint16_t>(t.Integer("icon_index", 0, 65535).value_or(0));
        s.extraFlags |= show;
        if (allUsers) s.flags |= kf::ITEM_MENU_ALL_USERS;
    } else {
        // Both show values share extraFlags with the read-only and registration bits. The menu's
        // goes in unshifted and the desktop's two bits higher, so a value of 1 for both gives 1 |
        // 4 = 5.
        s.extraFlags |= show << 2;
        if (allUsers) s.flags |= kf::ITEM_DESKTOP_ALL_USERS;
    }
    t.RejectUnknown();
}

// Reads the run sub-table, if there is one, into the draft's flags and run arguments. The keys
// depend on each other: a document excludes arguments and wait, delete_after requires wait, and
// after_restart is tied to two of the run kinds. A combination outside these rules stops the
// build.
void ReadRun(TomlTable& item, Draft& draft) {
    const toml::table* raw = item.Table("run");
    if (!raw) return;
    TomlTable t(*raw, item.FieldOf("run"), item.Src());
    std::optional<uint32_t> kind = t.Named("when", RUN_KIND_NAMES);
    if (!kind) t.FailHere("run needs when = " + NameList(RUN_KIND_NAMES));
    ItemDef& s = draft.def;
    // The run kind is a number and not a single flag, so it is shifted into its own field of the
    // flags.
    s.flags |= *kind << kf::ITEM_RUN_KIND_SHIFT;
    if (auto args = t.String("arguments")) {
        CheckVariables(t.Src(), t.WhereOf("arguments"), *args, VariableText::Expanded);
        s.texts[kf::TEXT_RUN_ARGUMENTS] = *args;
        draft.textWhere[kf::TEXT_RUN_ARGUMENTS] = t.WhereOf("arguments");
    }
    // Read ahead of setting its flag, because the tests for document and delete_after both need
    // the value.
    bool wait = t.Bool("wait").value_or(false);
    if (t.Bool("document").value_or(false)) {
        // A document is handed to the program of its type, which neither
        // takes these arguments nor is waited for.
        if (!s.texts[kf::TEXT_RUN_ARGUMENTS].empty()) t.Fail("arguments", "a document takes no arguments");
        if (wait) t.Fail("wait", "a document is opened, not waited for");
        s.flags |= kf::ITEM_OPEN_DOCUMENT;
    }
    if (wait) s.flags |= kf::ITEM_WAIT;
    if (t.Bool("delete_after").value_or(false)) {
        // The file can be deleted after its run only if the end of that run is waited for.
        if (!wait) t.Fail("delete_after", "delete_after needs wait = true");
        s.flags |= kf::ITEM_DELETE_AFTER_RUN;
    }
    if (t.Bool("ask").value_or(false)) s.flags |= kf::ITEM_ASK_FIRST;
    if (t.Bool("after_restart").value_or(false)) {
        // The values 1 and 2 must stay those of the two names in the message; a change to the
        // values in RUN_KIND_NAMES has to be followed here.
        if (*kind != 1 && *kind != 2)
            t.Fail("after_restart", "after_restart applies to \"after-install\" and \"finish-page\"");
        s.flags |= kf::ITEM_AFTER_RESTART;
    }
    t.RejectUnknown();
}

// `time = "source"`: the source file's modification time, to the second,
// at most SOURCE_DATE_EPOCH.
uint64_t SourceFileTime(TomlTable& table, const std::optional<std::filesystem::path>& source) {
    if (!source) table.Fail("time", "time = \"source\" needs a source file");
    struct stat st;
    // stat follows a symbolic link, so the time is that of the file it points to.
    if (::stat(source->c_str(), &st) != 0) table.Fail("time", "cannot read the time of " + source->string());
    int64_t seconds = st.st_mtime;
    // a reproducible build takes no source time later than its own
    if (std::optional<uint32_t> epoch = SourceDateEpoch()) seconds = std::min<int64_t>(seconds, *epoch);
    // The offset is in seconds and is added before the factor: Unix time 0 becomes
    // 116444736000000000. A time before 1601 comes out negative and must be caught before the cast
    // to unsigned.
    int64_t ticks = (seconds + UNIX_TO_FILETIME_SECONDS) * 10000000;
    if (ticks < 0) table.Fail("time", "the time lies before 1601");
    return static_cast<uint64_t>(ticks);
}

// Turns the time key into a Windows file time. The word "source" goes to SourceFileTime, a bare
// TOML date and time is used as parsed, and a quoted one is run through the TOML parser so that
// both forms follow the same rules. The key must be present, since node is used without a test;
// ReadFile asks Has first.
uint64_t ReadFileTime(TomlTable& table, const std::optional<std::filesystem::path>& source) {
    const toml::node* node = table.Get("time");
    if (node->is_string() && node->as_string()->get() == "source") return SourceFileTime(table, source);
    // a date and time, bare or quoted: "2024-03-15T12:00:00Z" reads as the same
    std::optional<toml::date_time> quoted;
    if (node->is_string()) {
        const std::string& text = node->as_string()->get();
        // Only characters of a date and time reach the parser, so the text cannot carry a line
        // break, a quote or a second key into the small document built from it.
        if (!text.empty() && text.find_first_not_of("0123456789-:.+TtZz ") == std::string::npos) {
            // A text that TOML cannot read leaves quoted empty, and the test below then reports it
            // like any other wrong value.
            try {
                toml::table parsed = toml::parse("t = " + text);
                quoted = parsed["t"].value<toml::date_time>();
            } catch (const toml::parse_error&) {
            }
        }
    }
    if (!node->is_date_time() && !quoted)
        table.Fail("time", "expected a date and time such as 2024-03-15T12:00:00Z (bare or quoted), or \"source\"");
    const toml::date_time& dt = quoted ? *quoted : node->as_date_time()->get();
    // days since 1970-01-01 of a proleptic Gregorian date
    int64_t y = dt.date.year, m = dt.date.month, d = dt.date.day;
    // Years are counted from March, which puts the leap day at the end of a year. January and
    // February belong to the year before: 2024-02-29 is worked out with y = 2023.
    y -= m <= 2;
    // The calendar repeats every 400 years. C++ division rounds towards zero, so 399 is taken off
    // a negative year to round down: year -1 belongs to era -1, not 0.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // The day within the March year, counted from 0: March 1 gives 2 / 5 + 0 = 0, and February 29
    // gives (153 * 11 + 2) / 5 + 28 = 365.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    // An era has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For 2024-03-15
    // era is 5, yoe 24 and doy 14: 730485 + 8760 + 6 - 0 + 14 - 719468 = 19797.
    int64_t days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    int64_t seconds = days * 86400 + dt.time.hour * 3600 + dt.time.minute * 60 + dt.time.second;
    // The offset is taken off to reach UTC: 12:00 at +02:00 has 120 minutes and becomes 10:00.
    if (dt.offset) seconds -= dt.offset->minutes * 60;  // a time without an offset is taken as UTC
    // A written time keeps its fraction, cut to whole steps of 100 ns, while a source file's time
    // is whole seconds.
    int64_t ticks = (seconds + UNIX_TO_FILETIME_SECONDS) * 10000000 + dt.time.nanosecond / 100;
    if (ticks < 0) table.Fail("time", "the time lies before 1601");
    return static_cast<uint64_t>(ticks);
}

// The path by which two mentions of one file are known to be the same.
std::string SameFileKey(const std::filesystem::path& path) {
    std::error_code ec;
    // Links and ".." are resolved as far as the path exists, so "a/../x.dll" and "x.dll" get one
    // key. A failure is reported in ec instead of thrown, and the path then serves as written.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return (ec ? path : canonical).string();
}

// A source file's content, or with a base the delta from base to it, stored
// once however many items name it.
int AddStored(LoadContext& context, const std::filesystem::path& path, Compression compression, const Where& where,
              bool download, const std::filesystem::path& base = {}, const Where& baseWhere = {}) {
    // The key holds what makes stored content differ: the same file with another compression,
    // against another base or for a download volume gets an entry of its own.
    auto key =
        std::make_tuple(SameFileKey(path), base.empty() ? std::string() : SameFileKey(base), compression, download);
    auto found = context.stored.find(key);
    // On a repeat the entry keeps the path and place of its first mention; those passed now are
    // dropped.
    if (found != context.stored.end()) return found->second;
    DataSource& source = context.package.data.emplace_back();
    source.path = path;
    source.compression = compression;
    source.where = where;
    source.patchBase = base;
    source.patchWhere = baseWhere;
    source.download = download;
    // Items hold an index and not a pointer, because the vector may move its elements as it grows.
    int index = static_cast<int>(context.package.data.size() - 1);
    context.stored.emplace(key, index);
    return index;
}

// A path key of a [[file]], relative to the description: backslashes as
// Windows habits write them, and the file must exist.
std::filesystem::path ReadSourcePath(TomlTable& t, std::string_view key) {
    // The value is taken without a test, so callers must know that the key is present; ReadSources
    // asks Has before each call.
    std::string text = *t.String(key);
    std::replace(text.begin(), text.end(), '\\', '/');  // Windows habits in a path read on Linux
    if (text.empty()) t.Fail(key, "the path is empty");
    // An absolute path replaces the description's folder, as the path operator / does; a relative
    // one is appended to it.
    std::filesystem::path path = (t.Src().folder / text).lexically_normal();
    std::string problem = FileProblem(path);
    if (!problem.empty()) t.Fail(key, problem + ": " + path.string());
    return path;
}

// Puts the item into each of its languages, with its texts in that
// language's code page.
void Distribute(LoadContext& context, const Draft& draft) {
    for (size_t l = 0; l < draft.languages.size(); ++l) {
        if (!draft.languages[l]) continue;
        // Each language gets its own copy, because one text can become different bytes in each
        // code page. The draft stays UTF-8 for the next turn.
        ItemDef item = draft.def;
        int texts = kf::ITEM_TEXTS + (item.targetKind == kf::TARGET_CUSTOM ? 1 : 0);
        for (int i = 0; i < texts; ++i) {
            // A name taken from the source file has no place of its own, for example, so a problem
            // with it is reported at the item.
            const Where& w = draft.textWhere[i].line ? draft.textWhere[i] : draft.def.where;
            item.texts[i] = context.AnsiLimited(l, item.texts[i], w, kf::ITEM_TEXT_LIMITS[i], TEXT_WHAT[i]);
        }
        // Appending keeps the items in the order in which they were distributed, and AssignOwners
        // relies on positions in this list.
        context.package.languages[l].items.push_back(std::move(item));
    }
}

// Where a [[file]]'s content comes from. A stored item needs its source
// and may be a delta from an older file; an item copied from or run on the
// source medium takes neither.
struct FileSources {
    // False when the from-source or on-source flag leaves the content on the medium.
    bool stored = true;
    bool download = false;  // the content goes into a download volume
    // Once ReadSources has returned, source is set exactly when stored is true, which is why
    // ReadStoredData uses it without a test.
    std::optional<std::filesystem::path> source, patchFrom;
};

// Settles source and patch_from against the item's flags. It runs early in ReadFile because the
// download, the name, the stored data, the version check and the time all build on its result. A
// patch_from also turns the item's status into a stored patch.
FileSources ReadSources(TomlTable& t, uint32_t flags, ItemDef& s) {
    FileSources f;
    f.stored = !(flags & (kf::ITEM_FROM_SOURCE | kf::ITEM_ON_SOURCE));
    if (t.Has("source")) {
        f.source = ReadSourcePath(t, "source");
        if (!f.stored)
            t.Fail("source", "a from-source or on-source item is not stored in the setup file; leave out source");
    } else if (f.stored) {
        // a misspelt key ("souce") is the mistake to name, not the missing source
        static constexpr std::string_view FILE_KEYS[] = {
            "source",      "patch_from", "name",     "target", "folder",  "languages",
            "compression", "download",   "os",       "flags",  "version", "version_language",
            "time",        "read_only",  "register", "menu",   "desktop", "run"};
        // The keys are listed because this runs before the rest of them have been read. A new key
        // of [[file]] has to join the list, or it is called unknown whenever the source is
        // missing.
        t.RejectUnknown(FILE_KEYS);
        t.FailHere("a file needs a source");
    }
    if (t.Has("patch_from")) {
        if (!f.stored) t.Fail("patch_from", "a from-source or on-source item is not stored, so it has no delta");
        f.patchFrom = ReadSourcePath(t, "patch_from");
        s.status = kf::STORED_PATCH;
    }
    return f;
}

// The target name: given, or the source's file name. Only targets that take
// a whole path (and on-source items) may name folders.
void ReadFileName(TomlTable& t, Draft& draft, uint32_t kind, uint32_t flags, const FileSources& f) {
    std::string name;
    if (auto n = t.String("name")) {
        name = ReadRelativeName(t, "name", *n);
        draft.textWhere[kf::TEXT_NAME] = t.WhereOf("name");
    } else if (f.source) {
        // Only the last part counts, so "build/bin/tool.exe" gives "tool.exe". A name valid on the
        // build machine may be invalid on Windows, hence the check here as well.
        name = f.source->filename().string();
        std::string problem = WindowsNameProblem(name);
        if (!problem.empty()) t.Fail("source", "the target name \"" + name + "\" " + problem + "; give name = \"...\"");
    } else {
        t.FailHere("a file that is not stored needs a name");
    }
    if (!UsesWholeName(kind) && !(flags & kf::ITEM_ON_SOURCE) && name.find('\\') != std::string::npos)
        t.Fail(t.Has("name") ? "name" : "target", "target \"" + std::string(NameOf(TARGET_KIND_NAMES, kind)) +
                                                      "\" uses only the file name; \"" + name + "\" has folders");
    draft.def.texts[kf::TEXT_NAME] = name;
}

// The index of the item's stored content, with the item's compression or the
// package's; -1 for an item that is not stored.
int ReadStoredData(LoadContext& context, TomlTable& t, const FileSources& f) {
    Compression compression = context.compression;
    if (t.Has("compression")) {
        if (!f.stored) t.Fail("compression", "the item is not stored in the setup file");
        compression = ReadCompression(t, "compression", compression);
    }
    // This return comes after the compression key was looked at, so the key is refused on an item
    // that is not stored instead of being passed over.
    if (!f.stored) return -1;
    // A delta goes in with download false: ReadDownload has already refused the item's own key for
    // it and ignores the package's.
    if (f.patchFrom)
        return AddStored(context, *f.source, compression, t.WhereOf("source"), false, *f.patchFrom,
                         t.WhereOf("patch_from"));
    return AddStored(context, *f.source, compression, t.WhereOf("source"), f.download);
}

// Whether the file's content is downloaded: its own `download` key, else
// the package's `download` for a stored file that is no delta. Needs the
// download base.
bool ReadDownload(LoadContext& context, TomlTable& t, const FileSources& f) {
    // Three cases: true asks for the download and must be possible, false keeps the content in the
    // setup file even if the package downloads, and an absent key leaves the choice to the
    // package.
    std::optional<bool> own = t.Bool("download");
    const std::string& base = context.package.settings.downloadBase;
    if (own.value_or(false)) {
        if (!f.stored)
            t.Fail("download", "a from-source or on-source item is not stored, so there is nothing to download");
        if (f.patchFrom)
            t.Fail("download", "a delta is not downloaded; the item that stores its base file whole may be");
        if (base.empty())
            t.Fail("download", "download needs download_base in [package], the address volumes come from");
        return true;
    }
    // The package's setting is passed over quietly where it cannot apply, while the item's own key
    // in the same case is an error above.
    if (own || !context.download || !f.stored || f.patchFrom) return false;
    // Reported at the package's download key, because the item itself asked for nothing.
    if (base.empty())
        t.Src().Fail(context.downloadWhere.line, context.downloadWhere.field,
                     "download needs download_base, the address the volumes are fetched from");
    return true;
}

// The item flags, the Windows versions it applies to, read_only and register.
void ReadFileFlags(TomlTable& t, ItemDef& s, uint32_t flags) {
    // The flags must already include ITEM_DOWNLOAD, which ReadFile adds after ReadDownload.
    s.flags |= flags | ReadOs(t);
    if (t.Bool("read_only").value_or(false)) s.extraFlags |= kf::EXTRA_READ_ONLY;
    // All three kinds set ITEM_REGISTER. "self" needs no more, and the other two are marked by a
    // bit in extraFlags.
    if (auto reg = t.String("register")) {
        if (*reg == "regfile") s.extraFlags |= kf::EXTRA_REG_FILE;
        else if (*reg == "typelib") s.extraFlags |= kf::EXTRA_TYPE_LIBRARY;
        else if (*reg != "self")
            t.Fail("register", "unknown registration \"" + *reg + "\"; expected \"self\", \"regfile\" or \"typelib\"");
        s.flags |= kf::ITEM_REGISTER;
    }
}

// What check-version and check-language compare: given, or read from the
// source's version resource.
void ReadVersionCheck(TomlTable& t, ItemDef& s, uint32_t flags, const std::optional<std::filesystem::path>& source) {
    // Either check brings in both the version and the language; without one of them nothing would
    // compare the keys, so they are refused.
    bool versioned = flags & (kf::ITEM_CHECK_VERSION | kf::ITEM_CHECK_LANGUAGE);
    if (!versioned && (t.Has("version") || t.Has("version_language")))
        t.Fail(t.Has("version") ? "version" : "version_language",
               "a version is only stored with check-version or check-language");
    if (!versioned) return;
    std::vector<uint8_t> bytes;
    // An item left on the source medium has no source here, and the searches below then get an
    // empty array.
    if (source) bytes = ReadBinaryFile(t.Src(), *source, t.WhereOf("source"));
    if (auto text = t.String("version")) {
        unsigned a, b, c, d;
        char end;
        if (std::sscanf(text->c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &end) != 4 || a > 0xFFFF || b > 0xFFFF ||
            c > 0xFFFF || d > 0xFFFF)
            t.Fail("version", "expected a version such as \"1.2.0.7\"");
        s.versionMS = a << 16 | b;
        s.versionLS = c << 16 | d;
    } else if (std::optional<FileVersion> v = FindFileVersion(bytes)) {
        s.versionMS = v->ms;
        s.versionLS = v->ls;
    } else if (flags & kf::ITEM_CHECK_VERSION) {
        t.Fail("flags", "check-version needs a version: the file has no version resource; give version = \"a.b.c.d\"");
    }
    // The language is looked for even with check-version alone, but its absence is an error only
    // with check-language.
    if (auto id = t.Integer("version_language", 0, 0xFFFF)) {
        s.languageId = static_cast<uint32_t>(*id);
    } else if (std::optional<uint16_t> id = FindVersionLanguage(bytes)) {
        s.languageId = *id;
    } else if (flags & kf::ITEM_CHECK_LANGUAGE) {
        t.Fail("flags", "check-language needs a language: the file has no version resource; give version_language");
    }
}

// Reads one [[file]] into a draft and copies it into the chosen languages. The order matters: the
// flags decide whether a source is wanted, the sources decide on the download, and its flag must
// be set before ReadFileFlags stores the flags. RejectUnknown has to follow all readers, and
// Distribute comes last because it copies the finished draft.
void ReadFile(LoadContext& context, TomlTable& t) {
    Draft draft;
    ItemDef& s = draft.def;
    s.where = {t.Line(), t.Field()};
    uint32_t flags = t.NamedFlags("flags", ITEM_FLAG_NAMES).value_or(0);
    FileSources sources = ReadSources(t, flags, s);
    sources.download = ReadDownload(context, t, sources);
    if (sources.download) flags |= kf::ITEM_DOWNLOAD;
    uint32_t kind = ReadTarget(t, draft);
    ReadFileName(t, draft, kind, flags, sources);
    s.data = ReadStoredData(context, t, sources);
    ReadFileFlags(t, s, flags);
    // Only a warning: the flag stays set on the item.
    if ((flags & kf::ITEM_SHARED_COUNT) && kind == kf::TARGET_INSTALL_DIR)
        context.package.warnings.push_back(
            {t.WhereOf("flags"),
             "shared-count: a file of the install folder is never counted; only other targets "
             "(such as \"shared-system\") get a count in SharedDLLs"});
    ReadVersionCheck(t, s, flags, sources.source);
    if (t.Has("time")) {
        s.flags |= kf::ITEM_HAS_TIMES;
        uint64_t time = ReadFileTime(t, sources.source);
        // The one time given is used for all three times of the item.
        s.times[0] = s.times[1] = s.times[2] = time;
    }
    ReadShortcut(context, t, "menu", draft);
    ReadShortcut(context, t, "desktop", draft);
    ReadRun(t, draft);
    draft.languages = ReadLanguageSelection(context, t);
    t.RejectUnknown();
    Distribute(context, draft);
}

// Reads one [[folder]]. With a custom target the folder key holds the whole path and a name is
// refused; with the kinds of UsesWholeName the name is required and gives the folder below the
// target. Other kinds are refused.
void ReadFolder(LoadContext& context, TomlTable& t) {
    Draft draft;
    ItemDef& s = draft.def;
    s.where = {t.Line(), t.Field()};
    uint32_t kind = ReadTarget(t, draft);
    std::optional<std::string> name = t.String("name");
    if (kind == kf::TARGET_CUSTOM) {
        if (name) t.Fail("name", "a custom folder item creates its folder; leave out name");
    } else if (!UsesWholeName(kind)) {
        t.Fail("target", "a folder goes into \"install-dir\", \"documents\", \"appdata\" or \"custom\"");
    } else if (!name) {
        t.FailHere("a folder needs a name");
    } else {
        // the installer creates the folders of a path up to its last backslash
        std::string n = ReadRelativeName(t, "name", *name);
        // "data" becomes "data\", and a name already written that way gets no second backslash.
        // back() is valid because ReadRelativeName refuses an empty name.
        if (n.back() != '\\') n += '\\';
        s.texts[kf::TEXT_NAME] = n;
        draft.textWhere[kf::TEXT_NAME] = t.WhereOf("name");
    }
    s.flags = kf::ITEM_FOLDER | ReadOs(t);
    draft.languages = ReadLanguageSelection(context, t);
    t.RejectUnknown();
    Distribute(context, draft);
}

// Calls read for each table of the array, under a field name counted from 1, so messages call the
// second [[file]] "file[2]". An entry that is not a table stops the build.
template <class Reader>
void ReadArray(LoadContext& context, const toml::array& array, const char* key, Reader read) {
    for (size_t i = 0; i < array.size(); ++i) {
        std::string field = std::string(key) + "[" + std::to_string(i + 1) + "]";
        const toml::node& node = array[i];
        if (!node.is_table()) context.source.Fail(LineOf(node), field, "expected a table, found " + KindOf(node));
        TomlTable table(*node.as_table(), field, context.source);
        read(context, table);
    }
}

}  // namespace

// The languages and the package's compression, download and download_base must be read before
// this, since each item is settled and copied out at once.
void ReadFiles(LoadContext& context, const toml::array& files) { ReadArray(context, files, "file", ReadFile); }

void ReadFolders(LoadContext& context, const toml::array& folders) {
    ReadArray(context, folders, "folder", ReadFolder);
}

// Builds the bytes behind the uninstaller image: zeros up to the marker's offset, the start
// marker, then a chunk header of kind CHUNK_END whose other bytes are zero. An offset of 1024 for
// an image of 1000 bytes would give 24 zeros first. MarkerOffset must not return less than
// imageSize, because the difference is unsigned and sets the vector's size.
std::vector<uint8_t> UninstallerTail(size_t imageSize) {
    std::vector<uint8_t> tail(MarkerOffset(imageSize) - imageSize, 0);
    uint8_t marker[kf::MARKER_SIZE + kf::CHUNK_HEADER_SIZE] = {};
    kf::StoreU16(marker, kf::MARKER_HEAD);
    kf::StoreU32(marker + 2, kf::MARKER_TAIL);
    kf::StoreU16(marker + kf::MARKER_SIZE, kf::CHUNK_END);
    tail.insert(tail.end(), std::begin(marker), std::end(marker));
    return tail;
}

// Finds the uninstaller image, checks it and adds it as an item to every language. The image comes
// from [uninstaller] or from the package's own key, which exclude each other, and otherwise from
// package.defaultUninstaller. t is null when there is no [uninstaller] table, so each use of it is
// guarded.
void ReadUninstaller(LoadContext& context, TomlTable* t) {
    Package& package = context.package;
    std::optional<std::filesystem::path> image = t ? t->Path("image") : std::nullopt;
    // The place to blame for a bad image, from the nearest to the widest: the image key, the
    // table, or the place in context.nameWhere.
    Where imageWhere = !t ? context.nameWhere : image ? t->WhereOf("image") : Where{t->Line(), t->Field()};
    if (const auto& given = context.uninstallerImage) {  // [package] uninstaller = "PATH"
        if (image)
            t->Fail("image", "the uninstaller is given twice: " + image->string() + " here and " +
                                 given->first.string() + " as [package] uninstaller (line " +
                                 std::to_string(given->second.line) + "); keep one");
        image = given->first;
        imageWhere = given->second;
    }
    std::filesystem::path path = image ? *image : package.defaultUninstaller;
    package.kestraUninstaller = !image;
    // Only the default path is tested for existence here, so that its absence can be answered with
    // advice on naming another. A named path goes straight on to ReadBinaryFile.
    if (path.empty() || (!image && !std::filesystem::exists(path)))
        context.source.Fail(imageWhere.line, imageWhere.field,
                            "the uninstaller kestra-uninstall.exe is not beside the setup program (" + path.string() +
                                "); name one with [uninstaller] image = \"...\"");
    package.uninstallerImage = ReadBinaryFile(t ? t->Src() : context.source, path, imageWhere);
    std::string problem = ProgramImageProblem(package.uninstallerImage);
    if (problem.empty()) problem = ImageProblem(package.uninstallerImage);
    if (!problem.empty()) context.source.Fail(imageWhere.line, imageWhere.field, path.string() + ": " + problem);
    package.hasUninstaller = true;

    Draft draft;
    ItemDef& s = draft.def;
    s.where = t ? Where{t->Line(), t->Field()} : context.nameWhere;
    s.status = kf::STORED_UNINSTALLER;
    s.flags = kf::ITEM_OS_MASK;
    std::string name = t ? ReadRelativeName(*t, "name", t->String("name").value_or("uninstall.exe")) : "uninstall.exe";
    s.texts[kf::TEXT_NAME] = name;
    package.uninstallerPlace = name;
    draft.textWhere[kf::TEXT_NAME] = t ? t->WhereOf("name") : context.nameWhere;
    if (t) t->RejectUnknown();

    // Behind the image the installed uninstaller carries a start marker and
    // an EndMarker header; the installer's UninstallLog replaces that header.
    DataSource& tail = package.data.emplace_back();
    // Nothing may be added to package.data while tail is in use, since growth could move the
    // element it refers to.
    tail.compression = Compression::Zlib;
    tail.where = imageWhere;
    tail.bytes = UninstallerTail(package.uninstallerImage.size());
    s.data = static_cast<int>(package.data.size() - 1);

    // The uninstaller goes into each language without a choice; no languages key is read for it.
    draft.languages.assign(package.languages.size(), true);
    Distribute(context, draft);
}

namespace {

// The item a patch is rebuilt from: one that stores the old file whole, in
// the patch's own language or else the earliest language that has one.
std::pair<uint16_t, int32_t> PatchBase(const Package& package, const std::vector<std::string>& keys, size_t language,
                                       const DataSource& patch) {
    std::string wanted = SameFileKey(patch.patchBase);
    // Remembers that the file was found but only as a delta, so the failure can say that instead
    // of claiming that no item installs it.
    bool onlyPatches = false;
    // The patch's own language comes first, then the earlier ones from 0 up: language 2 searches
    // 2, 0, 1. Later languages are not searched.
    std::vector<size_t> order{language};
    for (size_t l = 0; l < language; ++l) order.push_back(l);
    for (size_t l : order) {
        const std::vector<ItemDef>& items = package.languages[l].items;
        for (size_t i = 0; i < items.size(); ++i) {
            // A negative index means no stored data and must be sorted out before it is used on
            // keys, which runs parallel to package.data.
            if (items[i].data < 0 || keys[items[i].data] != wanted) continue;
            // An item that is a delta itself cannot serve as a base, but a later one may store the
            // same file whole, so the search goes on.
            if (!package.data[items[i].data].patchBase.empty()) {
                onlyPatches = true;
                continue;
            }
            return {static_cast<uint16_t>(l), static_cast<int32_t>(i)};
        }
    }
    const Where& at = patch.patchWhere;
    std::string old = patch.patchBase.string();
    if (onlyPatches)
        throw BuildError(package.file.string(), at.line, at.field,
                         old + " is itself installed from a delta; a delta's base is stored whole");
    throw BuildError(package.file.string(), at.line, at.field,
                     "no [[file]] of language \"" + package.languages[language].id +
                         "\" or an earlier language installs " + old + " from its source");
}

}  // namespace

// Gives each item the language and position of the item its content belongs to. An item without
// data owns itself, a delta points to the item that stores its base, and the rest point to the
// first item with the same data index. It must run after all items are distributed, because the
// positions go stale if a list changes in front of them.
void AssignOwners(Package& package) {
    std::vector<std::string> keys;
    // Content without a path, such as the uninstaller's tail, gets an empty key, which keeps the
    // indices of keys and package.data in step.
    for (const DataSource& source : package.data) keys.push_back(source.path.empty() ? "" : SameFileKey(source.path));
    // emplace leaves an existing entry alone, so the first user of a content stays its owner: if
    // item 3 of language 0 and item 5 of language 1 share data 4, both get owner 0, 3.
    std::map<int, std::pair<uint16_t, int32_t>> owner;
    for (size_t l = 0; l < package.languages.size(); ++l) {
        std::vector<ItemDef>& items = package.languages[l].items;
        for (size_t i = 0; i < items.size(); ++i) {
            std::pair<uint16_t, int32_t> self{static_cast<uint16_t>(l), static_cast<int32_t>(i)};
            std::pair<uint16_t, int32_t> first;
            if (items[i].data < 0) first = self;
            else if (!package.data[items[i].data].patchBase.empty())
                first = PatchBase(package, keys, l, package.data[items[i].data]);  // a delta names its base
            else first = owner.emplace(items[i].data, self).first->second;
            items[i].ownerLanguage = first.first;
            items[i].ownerIndex = first.second;
        }
    }
}

}  // namespace kb
