// Languages: their keys, their page sequences and every text of their
// text sections.
#include <algorithm>
#include <charconv>

#include "look/catalogue.h"
#include "package/folder_variables.h"
#include "package/package_load.h"

namespace kb {

namespace {

// Turns the language keys of a description into finished language records, in two steps.
// ReadLanguageOptions copies the keys that are present into a LanguageOptions, with the places
// they were given, so that a later failure can point at its line. MakeLanguage then fills in
// defaults for what was left out and settles flags, folders and the page sequence. It calls
// MakeSections last, because which texts matter depends on the pages. Errors go through Fail,
// which does not return; doubts about texts become warnings in the package.
constexpr size_t MAX_REGISTRY_NAME = 255;
constexpr int MAX_TEXT_INDEX = 255;
// kestra-uninstall.exe's texts (UninstallTextId)
constexpr NamedValue UNINSTALL_TEXT_NAMES[] = {
    {"caption", kf::UNTEXT_CAPTION}, {"question", kf::UNTEXT_CONFIRM}, {"progress", kf::UNTEXT_PROGRESS},
    {"done", kf::UNTEXT_DONE},       {"restart", kf::UNTEXT_RESTART},  {"damaged", kf::UNTEXT_DAMAGED},
    {"no_log", kf::UNTEXT_NO_LOG},   {"newer", kf::UNTEXT_NEWER},      {"unreadable", kf::UNTEXT_UNREADABLE}};

// The whole text must be one number: from_chars skips no spaces and takes no plus sign, and an
// empty text or an overflow sets ec. "7x" is refused because parsing stops before the end, "-1"
// because the value is negative; "07" is taken as 7.
std::optional<int> ParseNumber(std::string_view text, int highest) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0 || value > highest) return std::nullopt;
    return value;
}

std::optional<int> ParseSection(std::string_view text) {
    if (auto n = ParseNumber(text, kf::TEXT_SECTIONS - 1)) return n;
    if (auto v = ValueOf(SECTION_NAMES, text)) return static_cast<int>(*v);
    return std::nullopt;
}

// A text value: a string, or { file = "path" } for a text kept in a file.
TextValue ReadTextValue(const Source& source, const toml::node& node, const std::string& field) {
    // The place of the text itself, not of its file key, so that later complaints about the
    // content name the text that was given.
    Where where{LineOf(node), field};
    if (node.is_string()) return {node.as_string()->get(), where};
    if (node.is_table()) {
        TomlTable table(*node.as_table(), field, source);
        std::optional<std::filesystem::path> path = table.Path("file");
        table.RejectUnknown();
        if (!path) table.FailHere("expected a text, or { file = \"...\" }");
        return {ReadTextFile(source, *path, table.WhereOf("file")), where};
    }
    source.Fail(where.line, field, "expected a text, or { file = \"...\" }, found " + KindOf(node));
}

// Takes two spellings into the same map: a quoted key such as "7.0", and a table per section with
// the index as key. An unquoted 7.0 is a dotted key in TOML and arrives as the second form. When
// both name one text, the one visited later replaces the other without an error.
void ReadTexts(TomlTable& owner, LanguageOptions& options) {
    const toml::table* texts = owner.Table("texts");
    if (!texts) return;
    const Source& source = owner.Src();
    std::string base = owner.FieldOf("texts");
    auto add = [&](std::string_view sectionText, std::string_view indexText, const toml::node& value, int line,
                   const std::string& field) {
        std::optional<int> section = ParseSection(sectionText);
        if (!section)
            source.Fail(line, field,
                        "unknown text section \"" + std::string(sectionText) + "\"; expected 0 to 12 or " +
                            NameList(SECTION_NAMES));
        std::optional<int> index = ParseNumber(indexText, MAX_TEXT_INDEX);
        if (!index) source.Fail(line, field, "a text index is a number from 0 to " + std::to_string(MAX_TEXT_INDEX));
        // the setup program reads only the roles the catalogue has; a text past
        // them would be stored for nothing (sections without built-in texts are free)
        size_t roles = CATALOGUE_EN.Section(*section).size();
        // With 3 built-in texts, index 2 passes and 3 fails with "0 to 2". Testing roles first
        // also keeps roles - 1 from wrapping below zero.
        if (roles && static_cast<size_t>(*index) >= roles)
            source.Fail(line, field,
                        "section " + std::string(sectionText) + " has texts 0 to " + std::to_string(roles - 1) +
                            "; there is no text " + std::string(indexText));
        options.texts[{*section, *index}] = ReadTextValue(source, value, field);
    };
    for (auto&& [key, node] : *texts) {
        std::string_view k = key.str();
        std::string field = base + "." + std::string(k);
        int line = static_cast<int>(key.source().begin.line);
        size_t dot = k.find('.');
        if (dot != std::string_view::npos) {
            // Splits at the first dot: "7.0" gives 7 and 0. "7.0.1" gives the index "0.1", which
            // ParseNumber refuses.
            add(k.substr(0, dot), k.substr(dot + 1), node, line, field);
            continue;
        }
        // A table with a file key is a text, not a group of indexes, so it is refused here along
        // with a bare string: neither says which text of the section is meant.
        if (!node.is_table() || node.as_table()->contains("file")) {
            source.Fail(line, field, "name a text by section and index, such as \"7.0\" or finish.2");
        }
        for (auto&& [indexKey, value] : *node.as_table())
            add(k, indexKey.str(), value, static_cast<int>(indexKey.source().begin.line),
                field + "." + std::string(indexKey.str()));
    }
}

// Needs the pages key to be there, which ReadLanguageOptions tests first, since the array is used
// at once. Order and repeats are kept as written.
std::vector<uint8_t> ReadPages(TomlTable& table) {
    const toml::array* array = table.Array("pages");
    std::vector<uint8_t> pages;
    for (const toml::node& node : *array) {
        std::optional<uint32_t> type;
        if (node.is_string()) type = ValueOf(PAGE_TYPE_NAMES, node.as_string()->get());
        // The range is tested on the 64-bit value before it is narrowed. An integer outside it
        // leaves type empty and ends in the same error as an unknown name.
        if (node.is_integer() && node.as_integer()->get() >= 0 && node.as_integer()->get() < kf::PAGE_TYPES)
            type = static_cast<uint32_t>(node.as_integer()->get());
        if (!type)
            table.Src().Fail(LineOf(node), table.FieldOf("pages"),
                             "expected a page type 0 to 12 or one of " + NameList(PAGE_TYPE_NAMES));
        pages.push_back(static_cast<uint8_t>(*type));
    }
    if (pages.empty()) table.Fail("pages", "a wizard needs at least one page");
    if (pages.size() > static_cast<size_t>(kf::MAX_PAGES))
        table.Fail("pages",
                   std::to_string(pages.size()) + " pages; a language has at most " + std::to_string(kf::MAX_PAGES));
    return pages;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not the output: an existing CR LF pair stays as it is and a
        // lone line feed gains its carriage return. A lone carriage return is left alone.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string SubstituteApp(const std::string& text, const std::string& name, bool formatted) {
    std::string value = name;
    // A formatted text has its percent signs interpreted later, so those of the name are doubled:
    // "50% Off" goes in as "50%% Off". In a plain text they would show up twice.
    if (formatted) {
        value.clear();
        for (char c : name) value += c == '%' ? std::string("%%") : std::string(1, c);
    }
    std::string out = text;
    // The search goes on behind the inserted name, so a name that contains the placeholder itself
    // is not expanded again and the loop ends.
    for (size_t at = out.find(APP_PLACEHOLDER); at != std::string::npos;
         at = out.find(APP_PLACEHOLDER, at + value.size()))
        out.replace(at, APP_PLACEHOLDER.size(), value);
    return out;
}

// The built-in texts a language starts from: those named by texts_from,
// else those of its id; null when it has none (it then starts from English).
const Catalogue* CatalogueOf(const Source& source, const LanguageDef& language, const LanguageOptions& options) {
    if (!options.textsFrom) return FindCatalogue(language.id);
    const Catalogue* c = FindCatalogue(options.textsFrom->utf8);
    if (!c) {
        std::string known;
        for (const Catalogue* k : Catalogues()) known += (known.empty() ? "\"" : ", \"") + std::string(k->id) + "\"";
        source.Fail(options.textsFrom->where.line, options.textsFrom->where.field,
                    "no built-in texts for \"" + options.textsFrom->utf8 + "\"; there are " + known);
    }
    return c;
}

// What an author should hear about the texts of a language: roles its pages
// show that only have an English stand-in, and pages left without their text.
void WarnAboutTexts(LoadContext& context, const LanguageDef& language,
                    const std::vector<std::pair<int, int>>& english) {
    auto shows = [&](int page) {
        return std::find(language.pages.begin(), language.pages.end(), page) != language.pages.end();
    };
    if (!english.empty()) {
        std::string list;
        // The list stops after 12 entries, the count in the message does not: with 15 roles the
        // author reads 15, twelve pairs and an ellipsis.
        for (size_t i = 0; i < english.size() && i < 12; ++i)
            list += (i ? ", " : "") + std::to_string(english[i].first) + "." + std::to_string(english[i].second);
        if (english.size() > 12) list += ", ...";
        std::string known;
        std::span<const Catalogue* const> all = Catalogues();
        for (size_t i = 0; i < all.size(); ++i)
            known += (i == 0 ? "\"" : i + 1 == all.size() ? " or \"" : ", \"") + std::string(all[i]->id) + "\"";
        context.package.warnings.push_back(
            {language.where, "no built-in texts for \"" + language.id + "\": " + std::to_string(english.size()) +
                                 " texts its wizard shows stay in English (" + list +
                                 "); give them under texts, or start from " + known + " with texts_from"});
    }
    struct Needed {
        int page;
        const char* what;
    } needed[] = {{1, "the Information page has no text to show: give information = \"FILE\" or texts.information.2"},
                  {2, "the Agreement page has no license to show: give license = \"FILE\" or texts.agreement.2"}};
    // A page type doubles as the number of its text section. The size is tested before entry 2 is
    // read, and an entry that is present but empty counts as missing. Works only once MakeSections
    // has filled the sections.
    for (const Needed& n : needed)
        if (shows(n.page) && (language.sections[n.page].size() < 3 || language.sections[n.page][2].empty()))
            context.package.warnings.push_back({language.where, n.what});
}

// Layers the texts of one language: built-in ones, then the license, information and restart keys,
// then the texts table. Appends to the language's sections, so they must be empty on entry and
// this must run once per language.
void MakeSections(LoadContext& context, size_t index, const LanguageOptions& options) {
    LanguageDef& language = context.package.languages[index];
    std::map<std::pair<int, int>, TextValue> overrides;
    if (options.license) overrides[{kf::SECTION_AGREEMENT, kf::PAGE_TEXT_FIRST_CONTROL}] = *options.license;
    if (options.information) overrides[{kf::SECTION_INFORMATION, kf::PAGE_TEXT_FIRST_CONTROL}] = *options.information;
    if (options.needsRestart.value_or(false))
        overrides[{kf::SECTION_FINISH, kf::FINISH_RESTART_WANTED}] = {"restart", {}};
    // Copied last so that an entry under texts beats the license or information file for the same
    // role.
    for (const auto& [key, value] : options.texts) overrides[key] = value;

    const Catalogue* own = CatalogueOf(context.source, language, options);
    const Catalogue& base = own ? *own : CATALOGUE_EN;
    // Messages and buttons belong to no single page, so they count as shown whatever the sequence;
    // other sections count when the page of the same number is in it.
    auto shown = [&](int s) {
        return s == kf::SECTION_MESSAGES || s == kf::SECTION_BUTTONS ||
               std::find(language.pages.begin(), language.pages.end(), s) != language.pages.end();
    };
    std::vector<std::pair<int, int>> english;  // roles shown with the English stand-in
    for (int s = 0; s < kf::TEXT_SECTIONS; ++s) {
        std::vector<TextValue> texts;
        // Built-in texts have no line in the description. They carry that of the package name,
        // which can make them too long or impossible to write in the code page once it is
        // inserted.
        for (std::string_view t : base.Section(s)) texts.push_back({std::string(t), context.nameWhere});
        // Has to come before the overrides are applied, while the list still holds the English
        // texts. Empty roles are skipped, as nothing English would be seen.
        if (!own && shown(s))
            for (size_t i = 0; i < texts.size(); ++i)
                if (!texts[i].utf8.empty() && !overrides.count({s, static_cast<int>(i)}))
                    english.push_back({s, static_cast<int>(i)});
        for (const auto& [key, value] : overrides) {
            if (key.first != s) continue;
            // An override past the end fills the gap with empty texts: index 3 in an empty section
            // gives four entries, 0 to 2 empty. The fillers borrow its place for error messages.
            if (texts.size() <= static_cast<size_t>(key.second)) texts.resize(key.second + 1, {"", value.where});
            texts[key.second] = value;
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            const TextValue& t = texts[i];
            TextFormat format = FormatOf(s, static_cast<int>(i));
            // Checks the text before the name goes in, so that a percent sign in the package name
            // is not taken for one of the text's own placeholders.
            std::string problem = CheckPlaceholders(t.utf8, format);
            if (!problem.empty()) context.source.Fail(t.where.line, t.where.field, problem);
            CheckLinkTargets(context.source, t.where, t.utf8);
            // The name goes in first and line ends are widened after it, so the byte limit below
            // covers the doubled percent signs and added carriage returns. Whether to double is
            // judged from the text as given.
            std::string text = WithCrLf(SubstituteApp(t.utf8, context.package.name, IsFormatted(t.utf8, format)));
            std::string what = "text " + std::to_string(s) + "." + std::to_string(i);
            language.sections[s].push_back(
                context.AnsiLimited(index, text, t.where, LimitOf(s, static_cast<int>(i)), what.c_str()));
        }
    }
    WarnAboutTexts(context, language, english);
}

}  // namespace

// Keys that are absent leave options as it was, so a language's table can be read over the
// defaults of [package]. The texts and uninstall_texts maps are merged entry by entry instead of
// being replaced whole. Other keys of table are not refused here, since [package] has more than
// these.
void ReadLanguageOptions(TomlTable& table, LanguageOptions& options) {
    if (auto v = table.String("uninstall_name")) options.uninstallName = TextValue{*v, table.WhereOf("uninstall_name")};
    if (auto v = table.String("install_dir")) options.installDir = TextValue{*v, table.WhereOf("install_dir")};
    if (auto path = table.Path("license"))
        options.license =
            TextValue{ReadTextFile(table.Src(), *path, table.WhereOf("license")), table.WhereOf("license")};
    if (auto path = table.Path("information"))
        options.information =
            TextValue{ReadTextFile(table.Src(), *path, table.WhereOf("information")), table.WhereOf("information")};
    if (table.Has("pages")) options.pages = {ReadPages(table), table.WhereOf("pages")};
    if (auto v = table.NamedFlags("flags", LANGUAGE_FLAG_NAMES)) options.flags = {*v, table.WhereOf("flags")};
    if (auto v = table.NamedFlags("page_flags", PAGE_FLAG_NAMES)) options.pageFlags = *v;
    if (auto v = table.Bool("needs_restart")) options.needsRestart = *v;
    if (auto v = table.String("texts_from")) options.textsFrom = TextValue{*v, table.WhereOf("texts_from")};
    if (auto path = table.Path("uninstall_data"))
        options.uninstallData = {ReadBinaryFile(table.Src(), *path, table.WhereOf("uninstall_data")),
                                 table.WhereOf("uninstall_data")};
    if (const toml::table* raw = table.Table("uninstall_texts")) {
        TomlTable t(*raw, table.FieldOf("uninstall_texts"), table.Src());
        for (auto&& [key, node] : *raw) {
            std::string_view name = key.str();
            int id = -1;
            // Matches the name or the plain decimal number, so "03" fails here although the texts
            // table would accept it as an index. When a text is given by both name and number, the
            // one visited later wins.
            for (const NamedValue& n : UNINSTALL_TEXT_NAMES)
                if (n.name == name || std::to_string(n.value) == name) id = static_cast<int>(n.value);
            if (id < 0)
                t.Fail(name,
                       "unknown uninstaller text; there are caption, question, progress, done, "
                       "restart, damaged, no_log, newer, unreadable (or 0 to 8)");
            std::string text = t.String(name).value_or("");
            if (std::string problem = UninstallTextProblem(id, text); !problem.empty()) t.Fail(name, problem);
            options.uninstallTexts[id] = TextValue{text, t.WhereOf(name)};
        }
    }
    if (const toml::table* raw = table.Table("remember_registry")) {
        TomlTable t(*raw, table.FieldOf("remember_registry"), table.Src());
        // root is an index that ends up in rootKeyIndex, 2 when not given. An absent and an empty
        // key look alike after value_or, and the test below refuses both; the value name may stay
        // empty.
        LanguageOptions::Registry r{t.Named("root", ROOT_KEY_NAMES).value_or(2), t.String("key").value_or(""),
                                    t.String("value").value_or(""), t.WhereOf("key")};
        if (r.key.empty()) t.FailHere("needs the registry key that remembers the folder");
        t.RejectUnknown();
        options.rememberRegistry = r;
    }
    if (const toml::table* raw = table.Table("remember_ini")) {
        TomlTable t(*raw, table.FieldOf("remember_ini"), table.Src());
        LanguageOptions::Ini ini{t.String("file").value_or(""), t.String("section").value_or(""),
                                 t.String("key").value_or(""), t.WhereOf("file")};
        if (ini.file.empty() || ini.section.empty() || ini.key.empty())
            t.FailHere("needs file, section and key of the INI entry that remembers the folder");
        t.RejectUnknown();
        options.rememberIni = ini;
    }
    ReadTexts(table, options);
}

// Needs the whole list of languages in the package, since their number decides about the language
// page, and the package's name, privileges and hasUninstaller already set. Pages have to be
// settled before MakeSections runs.
void MakeLanguage(LoadContext& context, size_t index, const LanguageOptions& options) {
    Package& package = context.package;
    LanguageDef& language = package.languages[index];

    // Given flags replace the derived ones entirely. A remember table without its flag is
    // therefore stored but not switched on; the flag without its table fails.
    if (options.flags) {
        uint32_t flags = options.flags->first;
        const Where& w = options.flags->second;
        if ((flags & kf::LANGF_REMEMBER_REGISTRY) && !options.rememberRegistry)
            context.source.Fail(w.line, w.field, "remember-registry needs a remember_registry table");
        if ((flags & kf::LANGF_REMEMBER_INI) && !options.rememberIni)
            context.source.Fail(w.line, w.field, "remember-ini needs a remember_ini table");
        language.flags = static_cast<uint8_t>(flags);
    } else {
        language.flags = kf::LANGF_FOLDER_CHANGEABLE;
        // the list of installed programs is the machine's: not for per-user packages
        if (package.hasUninstaller && package.privileges != Privileges::User)
            language.flags |= kf::LANGF_REGISTER_UNINSTALL;
        if (options.rememberRegistry) language.flags |= kf::LANGF_REMEMBER_REGISTRY;
        if (options.rememberIni) language.flags |= kf::LANGF_REMEMBER_INI;
    }
    language.pageFlags = options.pageFlags.value_or(0);

    TextValue uninstallName = options.uninstallName.value_or(TextValue{package.name, context.nameWhere});
    language.uninstallName =
        context.AnsiLimited(index, uninstallName.utf8, uninstallName.where, MAX_REGISTRY_NAME, "an uninstall name");
    if (language.uninstallName.find('\\') != std::string::npos)
        context.source.Fail(uninstallName.where.line, uninstallName.where.field,
                            "an uninstall name is the name of a key in the list of installed programs: a backslash "
                            "would put it below another key, where the list does not look");
    std::string programs = package.privileges == Privileges::User ? "#LocalAppData#\\Programs\\" : "#Program Files#\\";
    TextValue folder = options.installDir.value_or(TextValue{programs + package.name, context.nameWhere});
    // Only a given install_dir can be empty, as the default has its prefix even before the name.
    if (folder.utf8.empty()) context.source.Fail(folder.where.line, folder.where.field, "the install folder is empty");
    CheckVariables(context.source, folder.where, folder.utf8, VariableText::InstallDir);
    language.defaultFolder = context.AnsiLimited(index, folder.utf8, folder.where, MAX_PATH_BYTES, "a folder path");

    // Stored whether or not the flag is set. Both strings share the place of the key entry, so a
    // problem with the value name is reported there.
    if (const auto& r = options.rememberRegistry) {
        for (const std::string* text : {&r->key, &r->value})
            CheckVariables(context.source, r->where, *text, VariableText::Literal);
        language.rootKeyIndex = r->root;
        language.folderKey = context.AnsiLimited(index, r->key, r->where, MAX_PATH_BYTES, "a registry key");
        language.folderValue = context.AnsiLimited(index, r->value, r->where, MAX_REGISTRY_NAME, "a value name");
    }
    if (const auto& ini = options.rememberIni) {
        for (const std::string* text : {&ini->file, &ini->section, &ini->key})
            CheckVariables(context.source, ini->where, *text, VariableText::Literal);
        language.iniFile = context.AnsiLimited(index, ini->file, ini->where, MAX_PATH_BYTES, "a path");
        language.iniSection = context.AnsiLimited(index, ini->section, ini->where, MAX_REGISTRY_NAME, "an INI section");
        language.iniKey = context.AnsiLimited(index, ini->key, ini->where, MAX_REGISTRY_NAME, "an INI key");
    }

    // A given sequence is used as it is: a license or information file does not add its page to
    // it.
    if (options.pages) {
        language.pages = options.pages->first;
    } else {
        // A text given under texts brings in its page just as the file keys do. One language with
        // a license and nothing else gets Welcome, Agreement, Destination, Ready, Progress,
        // Finish.
        auto overridden = [&](int s, int i) { return options.texts.count({s, i}) > 0; };
        if (package.languages.size() > 1) language.pages.push_back(kf::PAGE_LANGUAGE);
        language.pages.push_back(kf::PAGE_WELCOME);
        if (options.information || overridden(kf::SECTION_INFORMATION, kf::PAGE_TEXT_FIRST_CONTROL))
            language.pages.push_back(kf::PAGE_INFORMATION);
        if (options.license || overridden(kf::SECTION_AGREEMENT, kf::PAGE_TEXT_FIRST_CONTROL))
            language.pages.push_back(kf::PAGE_AGREEMENT);
        for (uint8_t p : {kf::PAGE_DESTINATION, kf::PAGE_READY, kf::PAGE_PROGRESS, kf::PAGE_FINISH})
            language.pages.push_back(p);
    }

    if (options.uninstallData) {
        language.hasUninstallData = true;
        language.uninstallData = options.uninstallData->first;
    }
    MakeSections(context, index, options);
}

}  // namespace kb
