// LoadPackage: the description's package-wide tables, and the order in
// which everything else is read.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "base/file_problem.h"
#include "look/catalogue.h"
#include "package/folder_variables.h"
#include "package/package_load.h"
#include "package/target_names.h"

namespace kb {

namespace {

constexpr size_t MAX_DOWNLOAD_BASE = 250;  // the volume number and ".bin" follow in 260 bytes
constexpr uint64_t SMALLEST_VOLUME = 4096;

// Ten bytes that only depend on the package name (FNV-1a, two seeds).
std::array<uint8_t, kf::SET_GUARD_SOURCE_SIZE> GuardSource(const std::string& name) {
    std::array<uint8_t, kf::SET_GUARD_SOURCE_SIZE> out{};
    // The second seed is the first with its 32-bit halves swapped. Each round hashes the whole
    // name from its own seed and gives its five lowest bytes, lowest first: round 0 fills out[0]
    // to out[4], round 1 out[5] to out[9]. The multiplication wraps at 64 bits, as unsigned
    // arithmetic does.
    uint64_t seeds[2] = {0xCBF29CE484222325ULL, 0x84222325CBF29CE4ULL};
    for (int round = 0; round < 2; ++round) {
        uint64_t h = seeds[round];
        for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ULL;
        for (int i = 0; i < 5; ++i) out[round * 5 + i] = static_cast<uint8_t>(h >> (8 * i));
    }
    return out;
}

// Runs before any code page is known, so texts shown to users are kept as UTF-8 together with
// their place. Keys that need a code page at once are left to ReadPackageTexts, which is why the
// check for unknown keys is the caller's and not made here.
void ReadPackageTable(LoadContext& context, TomlTable& table, LanguageOptions& defaults) {
    Package& p = context.package;
    SettingsDef& s = p.settings;
    if (auto name = table.String("name")) {
        if (name->empty()) table.Fail("name", "the package name is empty");
        p.name = *name;
        context.nameWhere = table.WhereOf("name");
    }
    context.compression = ReadCompression(table, "compression", Compression::Auto);
    if (const toml::node* node = table.Get("volume_size")) {
        std::optional<uint64_t> size;
        // TOML integers are signed. Zero and negative numbers leave size empty and fail below,
        // instead of turning into huge values in the cast.
        if (node->is_integer() && node->as_integer()->get() > 0)
            size = static_cast<uint64_t>(node->as_integer()->get());
        if (node->is_string()) size = ParseSize(node->as_string()->get());
        if (!size) table.Fail("volume_size", "expected a size in bytes, such as 1457664 or \"1.44MB\"");
        // The upper limit is one byte short of 4 GiB, the largest 32-bit number: "4GiB" gives
        // 4294967296 and is refused.
        if (*size < SMALLEST_VOLUME || *size > 0xFFFFFFFFULL)
            table.Fail("volume_size", "a volume holds " + std::to_string(SMALLEST_VOLUME) + " bytes to 4 GiB");
        p.volumeSize = *size;
        p.volumeWhere = table.WhereOf("volume_size");
    }
    if (auto v = table.String("privileges")) {
        if (*v != "admin" && *v != "user") table.Fail("privileges", "expected \"admin\" or \"user\"");
        p.privileges = *v == "admin" ? Privileges::Admin : Privileges::User;
        p.privilegesWhere = table.WhereOf("privileges");
    }
    // what the list of installed programs shows; the setup program expands them
    for (auto [key, text] : {std::pair<std::string_view, std::optional<TextValue>*>{"version", &context.version},
                             {"publisher", &context.publisher},
                             {"url", &context.url}}) {
        if (auto v = table.String(key)) {
            // The place is kept with the text because AddUninstallKeyValues converts it once per
            // language, and a failure there still has to point at this key.
            CheckVariables(context.source, table.WhereOf(key), *v, VariableText::Expanded);
            *text = TextValue{*v, table.WhereOf(key)};
        }
    }
    if (auto v = table.String("icon")) {
        // AddUninstallKeyValues puts "#InstallDir#\" in front of this name, so it must be relative
        // and stay inside. The colon rules out drives, even "C:app.exe". A separator is appended
        // before the search so that a final ".." is found too: "bin\.." becomes "bin\..\". The
        // empty test must precede front().
        if (v->empty() || HasVariables(*v) || v->find(':') != std::string::npos || v->front() == '\\' ||
            v->front() == '/' || (*v + "\\").find("..\\") != std::string::npos ||
            (*v + "/").find("../") != std::string::npos)
            table.Fail("icon",
                       "the icon is a file of the install folder, named from there (\"app.exe\", "
                       "\"bin\\\\app.exe\")");
        std::string icon = *v;
        std::replace(icon.begin(), icon.end(), '/', '\\');
        context.icon = TextValue{icon, table.WhereOf("icon")};
    }
    ReadIdentity(context, table);
    // Only the path and its place are noted. Their presence makes LoadPackage set hasUninstaller
    // and call ReadUninstaller, even without an [uninstaller] table.
    if (auto path = table.Path("uninstaller")) context.uninstallerImage = {{*path, table.WhereOf("uninstaller")}};
    if (auto d = table.Bool("download")) {
        context.download = *d;
        context.downloadWhere = table.WhereOf("download");
    }
    if (table.Bool("silent").value_or(false)) s.flags |= kf::SETTINGS_SILENT;
    if (table.Bool("restart_when_silent").value_or(false)) s.flags |= kf::SETTINGS_RESTART_WHEN_SILENT;
    if (table.Bool("remove_other_languages").value_or(false)) s.flags |= kf::SETTINGS_REMOVE_OTHER_LANGUAGES;
    ReadExtension(context, table);
    ReadLanguageOptions(table, defaults);
}

// Settings texts that need the first language's code page.
void ReadPackageTexts(LoadContext& context, TomlTable& table) {
    SettingsDef& s = context.package.settings;
    if (auto v = table.String("required_file")) {
        CheckVariables(context.source, table.WhereOf("required_file"), *v, VariableText::Expanded);
        // Index 0 is the first language. Its code page must already be in context.codepages, which
        // Ansi indexes without a check.
        s.requiredFile = context.AnsiLimited(0, *v, table.WhereOf("required_file"), MAX_PATH_BYTES, "a path");
    }
    if (auto v = table.String("download_base")) {
        Where where = table.WhereOf("download_base");
        s.downloadBase = context.AnsiLimited(0, *v, where, MAX_DOWNLOAD_BASE, "a download address");
        // the builder names the volumes it writes after the address's last part
        std::string name = s.downloadBase.substr(s.downloadBase.find_last_of("/\\") + 1);
        if (name.find_first_of(":*?\"<>|") != std::string::npos)
            table.Fail("download_base", "the last part of the address, \"" + name +
                                            "\", names the volume files (NAME1.bin ...) and cannot be a file name");
        // A lowered copy is compared, so the stored address keeps its case. The first seven
        // characters of an https address are "https:/", which do not match and bring no warning.
        std::string scheme = s.downloadBase.substr(0, 7);
        for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (scheme == "http://")
            context.package.warnings.push_back(
                {where, "plain http: the volumes travel unencrypted (the setup program still checks their digests)"});
    }
    if (const toml::table* raw = table.Table("autorun")) {
        TomlTable autorun(*raw, table.FieldOf("autorun"), context.source);
        // Without root the index is 2, HKEY_LOCAL_MACHINE in the Windows order of predefined keys
        // (classes 0, current user 1, local machine 2, users 3).
        uint32_t root = autorun.Named("root", ROOT_KEY_NAMES).value_or(2);
        std::optional<std::string> key = autorun.String("key");
        if (!key || key->empty()) autorun.FailHere("an autorun check needs a registry key");
        s.autorunRoot = PREDEFINED_ROOT_BASE + root;
        s.autorunKey = context.AnsiLimited(0, *key, autorun.WhereOf("key"), MAX_PATH_BYTES, "a registry key");
        autorun.RejectUnknown();
    }
}

// One language as the description lists it. The table is borrowed from the parsed document and is
// null for the "en" that LoadPackage adds when no language is listed.
struct LanguageEntry {
    std::string id;
    const toml::table* table;
    std::string field;
    int line;
};

// Brings both ways of writing languages into one list in file order; with neither it is empty. The
// order matters beyond looks: the first language's code page converts the package's settings
// texts, and later steps address languages by index.
std::vector<LanguageEntry> ListLanguages(TomlTable& root) {
    std::vector<LanguageEntry> list;
    const toml::array* array = root.Array("language");
    const toml::table* byId = root.Table("languages");
    if (array && byId)
        root.Fail("languages", "write the languages either as [[language]] or as [languages.ID], not both");
    if (array) {
        for (size_t i = 0; i < array->size(); ++i) {
            const toml::node& node = (*array)[i];
            // Counted from 1 for the reader of a message: the first [[language]] is "language[1]".
            std::string field = "language[" + std::to_string(i + 1) + "]";
            if (!node.is_table()) root.Src().Fail(LineOf(node), field, "expected a table, found " + KindOf(node));
            const toml::node* id = node.as_table()->get("id");
            if (!id || !id->is_string() || id->as_string()->get().empty())
                root.Src().Fail(LineOf(node), field, "a [[language]] needs an id such as \"en\"");
            list.push_back({id->as_string()->get(), node.as_table(), field, LineOf(node)});
        }
    }
    if (byId) {
        for (auto&& [key, node] : *byId) {
            std::string field = "languages." + std::string(key.str());
            if (!node.is_table()) root.Src().Fail(LineOf(node), field, "expected a table, found " + KindOf(node));
            list.push_back({std::string(key.str()), node.as_table(), field, static_cast<int>(key.source().begin.line)});
        }
        // a TOML table keeps its keys sorted; the package means file order
        std::stable_sort(list.begin(), list.end(), [](const LanguageEntry& a, const LanguageEntry& b) {
            // With [languages.fr] written above [languages.de], the sorted keys would make de the
            // first language; comparing the positions of the tables puts fr back in front.
            return a.table->source().begin < b.table->source().begin;
        });
    }
    for (size_t i = 0; i < list.size(); ++i) {
        // The entry blamed is the first one past the limit, and for a repeated id the later of the
        // two. Ids are compared exactly, so "en" and "EN" count as different.
        if (static_cast<int>(i) >= kf::MAX_LANGUAGES)
            root.Src().Fail(list[i].line, list[i].field,
                            "more than " + std::to_string(kf::MAX_LANGUAGES) + " languages");
        for (size_t j = 0; j < i; ++j)
            if (list[j].id == list[i].id)
                root.Src().Fail(list[i].line, list[i].field, "language \"" + list[i].id + "\" is given twice");
    }
    return list;
}

}  // namespace

// The one way from the description's UTF-8 to a language's bytes, used by AnsiLimited too.
// codepages[language] must exist; on text that does not convert, FromUtf8 leaves the reason in
// bad, which becomes the message.
std::string LoadContext::Ansi(size_t language, const std::string& utf8, const Where& where) const {
    std::string bad;
    std::optional<std::string> ansi = codepages[language]->FromUtf8(utf8, &bad);
    if (!ansi) source.Fail(where.line, where.field, bad);
    if (ansi->find('\0') != std::string::npos) source.Fail(where.line, where.field, "the text holds a zero byte");
    return *ansi;
}

// The limit counts bytes after conversion, not those in the description: "é" takes two bytes in
// UTF-8 but one in code page 1252. A text of exactly limit bytes passes, and a limit of 0 means
// none.
std::string LoadContext::AnsiLimited(size_t language, const std::string& utf8, const Where& where, size_t limit,
                                     const char* what) const {
    std::string ansi = Ansi(language, utf8, where);
    if (limit && ansi.size() > limit)
        source.Fail(where.line, where.field,
                    std::string(what) + " of " + std::to_string(ansi.size()) + " bytes is too long (at most " +
                        std::to_string(limit) + ")");
    return ansi;
}

// Gives the bytes as they are, without converting them to a code page. Only a mark at the very
// start is dropped; left in, its three bytes would become part of the first word.
std::string ReadTextFile(const Source& source, const std::filesystem::path& path, const Where& where) {
    std::vector<uint8_t> bytes = ReadBinaryFile(source, path, where);
    std::string text(bytes.begin(), bytes.end());
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // a UTF-8 byte order mark
    return text;
}

std::vector<uint8_t> ReadBinaryFile(const Source& source, const std::filesystem::path& path, const Where& where) {
    std::string problem = FileProblem(path);
    if (!problem.empty()) source.Fail(where.line, where.field, problem + ": " + path.string());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A failed open sets failbit without eofbit and ends up here. An empty file is no failure and
    // gives an empty vector.
    if (!in && !in.eof()) source.Fail(where.line, where.field, "cannot read " + path.string());
    return bytes;
}

// Reads a number and an optional unit in either case. Units ending in "b" alone count in
// thousands, those in "ib" in 1024s: "1.5 kb" is 1500, "1.5KiB" is 1536. Whatever does not fit
// gives nullopt, and the caller words the message.
std::optional<uint64_t> ParseSize(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
    // The text must start with a digit or a point, so "MB", "-5" and " 5" stop here.
    if (i == 0) return std::nullopt;
    double number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + i, number);
    // The loop above takes every digit and point, but from_chars stops where the number ends: for
    // "1.2.3" it reads 1.2 and leaves ".3", so end falls short and the text is refused.
    if (ec != std::errc() || end != text.data() + i) return std::nullopt;
    std::string unit;
    for (char c : text.substr(i))
        if (c != ' ') unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static constexpr struct {
        std::string_view name;
        double factor;
    } UNITS[] = {{"", 1},     {"b", 1},        {"kb", 1e3},        {"mb", 1e6},
                 {"gb", 1e9}, {"kib", 1024.0}, {"mib", 1048576.0}, {"gib", 1073741824.0}};
    for (const auto& u : UNITS) {
        if (u.name != unit) continue;
        double bytes = std::floor(number * u.factor);
        // Fractions of a byte are cut off first, so "0.5b" becomes 0 and is refused. The upper
        // bound keeps the cast defined, since 1e18 fits in 64 bits.
        if (bytes < 1 || bytes > 1e18) return std::nullopt;
        return static_cast<uint64_t>(bytes);
    }
    return std::nullopt;
}

// The fallback is for a missing key only; an unknown or differently cased name such as "LZMA"
// fails. Fail does not return, hence no return after it.
Compression ReadCompression(TomlTable& table, std::string_view key, Compression fallback) {
    std::optional<std::string> text = table.String(key);
    if (!text) return fallback;
    if (*text == "zlib") return Compression::Zlib;
    if (*text == "bzip2") return Compression::Bzip2;
    if (*text == "auto") return Compression::Auto;
    if (*text == "lzma") return Compression::Lzma;
    table.Fail(key, "unknown compression \"" + *text + "\"; expected \"zlib\", \"bzip2\", \"lzma\" or \"auto\"");
}

// The order of the steps carries dependencies: package table, languages with their code pages,
// texts that need a code page, then contents, and last the steps that look across the whole
// package.
Package LoadPackage(const std::filesystem::path& file, const std::filesystem::path& defaultUninstaller) {
    Package package;
    package.file = file;
    package.defaultUninstaller = defaultUninstaller;
    // The context refers to package, so what the readers store through context.package is what
    // gets returned. The values go by position and must follow the order of LoadContext's fields.
    LoadContext context{
        {file, file.parent_path()}, package, {}, Compression::Auto, {}, {}, {}, {}, {}, {}, {}, {}, false, {}};
    // The language entries and the table readers point into this document, so it has to live until
    // the last of them is done.
    toml::table document = ParseToml(file);
    TomlTable root(document, "", context.source);

    static constexpr std::string_view ROOT_KEYS[] = {"package",  "wizard",    "pages", "backdrop", "uninstaller",
                                                     "language", "languages", "file",  "folder",   "ini",
                                                     "registry", "text_edit", "sign"};
    // A misspelt table such as [pakage] fails here, before any table is read. A new top-level
    // table has to be added to the list above.
    root.RejectUnknown(ROOT_KEYS);

    package.name = file.stem().string();
    context.nameWhere = {0, "package.name"};
    package.hasUninstaller = root.Has("uninstaller");
    LanguageOptions defaults;
    // Kept beyond the block below because ReadPackageTexts takes more keys from the same table
    // once the languages are known; only then can RejectUnknown tell which keys nobody asked for.
    std::optional<TomlTable> packageTable;
    if (const toml::table* raw = root.Table("package")) {
        packageTable.emplace(*raw, "package", context.source);
        ReadPackageTable(context, *packageTable, defaults);
        if (context.uninstallerImage) package.hasUninstaller = true;
    }
    package.settings.guardSource = GuardSource(package.name);

    std::vector<LanguageEntry> entries = ListLanguages(root);
    if (entries.empty()) entries.push_back({"en", nullptr, "language", 0});
    std::vector<LanguageOptions> options;
    for (const LanguageEntry& entry : entries) {
        LanguageDef& language = package.languages.emplace_back();
        language.id = entry.id;
        language.where = {entry.line, entry.field};
        // A known id supplies code page and name; any other starts with 1252 and its id as name.
        // The language's own table can override both.
        const KnownLanguage* known = FindKnownLanguage(entry.id);
        language.codepage = known ? known->codepage : 1252;
        std::string name = known ? std::string(known->name) : entry.id;
        Where nameWhere = language.where;
        // Starts as a copy of the [package] defaults, which the language's table then changes.
        // This reference and language point into vectors that grow, so neither may be used after
        // the next turn of the loop begins.
        LanguageOptions& own = options.emplace_back(defaults);
        if (entry.table) {
            TomlTable table(*entry.table, entry.field, context.source);
            // ListLanguages has already used the id from the raw table. It is asked for again,
            // with the result dropped, so that RejectUnknown does not take it for an unknown key.
            table.Get("id");
            if (auto cp = table.Integer("codepage", 1, 65535)) language.codepage = static_cast<int>(*cp);
            if (auto n = table.String("name")) {
                name = *n;
                nameWhere = table.WhereOf("name");
            }
            ReadLanguageOptions(table, own);
            table.RejectUnknown();
            try {
                // Each turn adds exactly one code page, here or in the else branch, so
                // codepages[i] belongs to languages[i]. A number that CodePage refuses by throwing
                // becomes a failure at the codepage key.
                context.codepages.push_back(std::make_unique<CodePage>(language.codepage));
            } catch (const std::invalid_argument& e) {
                table.Fail("codepage", e.what());
            }
        } else {
            context.codepages.push_back(std::make_unique<CodePage>(language.codepage));
        }
        // Must follow the code page pushed just above, since Ansi looks it up under this
        // language's index.
        language.name = context.Ansi(package.languages.size() - 1, name, nameWhere);
    }
    if (packageTable) {
        ReadPackageTexts(context, *packageTable);
        packageTable->RejectUnknown();
    }
    // options grew in step with package.languages, so one index serves both.
    for (size_t i = 0; i < package.languages.size(); ++i) MakeLanguage(context, i, options[i]);

    ReadWizardAndLook(context, root);
    if (const toml::table* raw = root.Table("uninstaller")) {
        TomlTable table(*raw, "uninstaller", context.source);
        // With a table its settings are read; the null further down asks for the same step without
        // any. Under privileges "user", a language that registers itself does not bring in an
        // uninstaller that way.
        ReadUninstaller(context, &table);
    } else if (context.uninstallerImage ||
               (package.privileges != Privileges::User &&  // which may not register: said below
                std::any_of(package.languages.begin(), package.languages.end(),
                            [](const LanguageDef& l) { return l.flags & kf::LANGF_REGISTER_UNINSTALL; }))) {
        ReadUninstaller(context, nullptr);  // [package] uninstaller, or registered for removal: the default one
    }
    if (const toml::array* files = root.Array("file")) ReadFiles(context, *files);
    if (const toml::array* folders = root.Array("folder")) ReadFolders(context, *folders);
    ReadEntries(context, root);
    if (const toml::table* raw = root.Table("sign")) {
        TomlTable table(*raw, "sign", context.source);
        ReadSign(context, table);
    }
    CheckDistinctTargets(package);
    if (package.hasUninstaller) {
        for (size_t i = 0; i < package.languages.size(); ++i) {
            // Comes after the files and the uninstaller are read, because it adds up the sizes of
            // the language's items, looks among them for a program to show as icon, and uses the
            // uninstaller's image and place.
            AddUninstallKeyValues(context, i);
            // a foreign uninstaller gets a language's own uninstall_data as it stands
            if (!package.kestraUninstaller && options[i].uninstallData) continue;
            MakeUninstallData(context, i, options[i]);
        }
    }
    // Both steps get the package with the registry values that AddUninstallKeyValues has put in,
    // so further entries should be added above this line.
    AssignOwners(package);
    SettlePrivileges(context, options);
    return package;
}

}  // namespace kb
