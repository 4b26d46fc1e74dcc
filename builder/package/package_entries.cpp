// [[ini]], [[registry]] and [[text_edit]]: the system entries the setup
// program applies after a successful installation, copied into every
// language they belong to with their texts in its code page.
#include <algorithm>
#include <cctype>
#include <limits>

#include "package/folder_variables.h"
#include "package/package_load.h"

namespace kb {

namespace {

constexpr size_t MAX_EXPANDED = 65499;  // the setup program expands a value in a 65,500-byte area
constexpr size_t MAX_ENTRIES = 0xFFFF;  // a list counts its entries in 16 bits

enum DeleteWhat : uint32_t { DELETE_VALUE = 1, DELETE_KEY = 2 };
constexpr NamedValue DELETE_NAMES[] = {{"value", DELETE_VALUE}, {"key", DELETE_KEY}};
constexpr NamedValue VALUE_TYPE_NAMES[] = {{"text", 0}, {"number", kf::REGISTRY_NUMBER}};

struct Text {
    std::string utf8;
    Where where;
};

// A text key the entry needs, with its variables checked for how the setup
// program treats it.
Text Required(TomlTable& t, std::string_view key, VariableText kind, bool mayBeEmpty = false) {
    std::optional<std::string> v = t.String(key);
    if (!v) t.FailHere("needs " + std::string(key));
    if (!mayBeEmpty && v->empty()) t.Fail(key, std::string(key) + " is empty");
    CheckVariables(t.Src(), t.WhereOf(key), *v, kind);
    return {*v, t.WhereOf(key)};
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The file of an INI entry or a text edit: the setup program takes an
// item's target when the text is that item's name, else the text as a path.
class FileText {
public:
    FileText(TomlTable& t, const char* bare) : text_(Required(t, "file", VariableText::Expanded)), bare_(bare) {}

    // The file in language l's code page; warns once when it names no item
    // and no folder, which leaves the file's folder to chance.
    std::string In(LoadContext& context, size_t l) {
        std::string ansi = context.AnsiLimited(l, text_.utf8, text_.where, MAX_PATH_BYTES, "a path");
        const std::vector<ItemDef>& items = context.package.languages[l].items;
        bool item = std::any_of(items.begin(), items.end(),
                                [&](const ItemDef& i) { return SameNoCase(i.texts[kf::TEXT_NAME], ansi); });
        bool path = ansi.find_first_of("\\/:") != std::string::npos || HasVariables(ansi);
        if (!item && !path && !warned_) {
            warned_ = true;
            context.package.warnings.push_back(
                {text_.where, "\"" + text_.utf8 + "\" names no file the package installs in language \"" +
                                  context.package.languages[l].id + "\" and no folder: " + bare_});
        }
        return ansi;
    }

    // A file in a folder of the whole machine needs administrators.
    void NoteMachineFolder(LoadContext& context, const char* what) const {
        if (std::string_view v = MachineFolderIn(text_.utf8); !v.empty())
            context.adminNeeds.push_back({text_.where, std::string(what) + " in " + std::string(v)});
    }

private:
    Text text_;
    const char* bare_;  // what becomes of a bare file name
    bool warned_ = false;
};

// Adds make(l) to the list of each language the entry belongs to.
template <class Entry, class Make>
void Distribute(LoadContext& context, TomlTable& t, std::vector<Entry> LanguageDef::*list, Make make) {
    std::vector<bool> chosen = ReadLanguageSelection(context, t);
    t.RejectUnknown();
    for (size_t l = 0; l < chosen.size(); ++l) {
        if (!chosen[l]) continue;
        LanguageDef& language = context.package.languages[l];
        if ((language.*list).size() >= MAX_ENTRIES)
            t.FailHere("language \"" + language.id + "\" has more than " + std::to_string(MAX_ENTRIES) +
                       " entries of this kind");
        (language.*list).push_back(make(l));
    }
}

void ReadIni(LoadContext& context, TomlTable& t) {
    FileText file(t, "Windows keeps such an INI file in the Windows folder");
    file.NoteMachineFolder(context, "an INI file");
    Text section = Required(t, "section", VariableText::Literal);
    Text key = Required(t, "key", VariableText::Literal);
    Text value = Required(t, "value", VariableText::Expanded, true);
    uint8_t flags = t.Bool("only_if_absent").value_or(false) ? kf::INI_ONLY_IF_ABSENT : 0;
    Distribute(context, t, &LanguageDef::ini, [&](size_t l) {
        IniEntryDef d;
        d.flags = flags;
        d.file = file.In(context, l);
        d.section = context.Ansi(l, section.utf8, section.where);
        d.key = context.Ansi(l, key.utf8, key.where);
        d.value = context.AnsiLimited(l, value.utf8, value.where, MAX_EXPANDED, "a value");
        d.where = {t.Line(), t.Field()};
        return d;
    });
}

// A number value written as text: a whole number of 32 bits, unless
// variables make it one only on the user's machine.
void CheckNumberText(TomlTable& t, const std::string& text) {
    if (HasVariables(text)) return;
    size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    bool whole = text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos &&
                 text.size() - digits <= 10;
    int64_t v = whole ? std::stoll(text) : 0;
    if (!whole || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max())
        t.Fail("value", "\"" + text + "\" is not a number from -2147483648 to 4294967295");
}

// The data of a registry value and whether it is a number.
std::pair<Text, bool> ReadRegistryValue(TomlTable& t) {
    const toml::node* value = t.Get("value");
    if (!value) t.FailHere("needs a value, or delete = \"value\" or \"key\"");
    std::optional<uint32_t> type = t.Named("type", VALUE_TYPE_NAMES);
    bool number = type ? *type != 0 : value->is_integer();
    Text data{"", t.WhereOf("value")};
    if (value->is_integer()) {
        int64_t v = value->as_integer()->get();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max())
            t.Fail("value", "a number value holds 32 bits: -2147483648 to 4294967295");
        data.utf8 = std::to_string(v);
    } else if (value->is_string()) {
        data.utf8 = value->as_string()->get();
        CheckVariables(t.Src(), data.where, data.utf8, VariableText::Expanded);
        if (number) CheckNumberText(t, data.utf8);
    } else {
        t.Fail("value", "expected a text or a number, found " + KindOf(*value));
    }
    return {data, number};
}

void ReadRegistry(LoadContext& context, TomlTable& t) {
    std::optional<uint32_t> root = t.Named("root", ROOT_KEY_NAMES);
    if (!root) t.FailHere("needs a root: \"HKCR\", \"HKCU\", \"HKLM\" or \"HKU\"");
    Text key = Required(t, "key", VariableText::Literal);
    if (key.utf8.front() == '\\') t.Fail("key", "a key is written from its root on, without a leading backslash");
    if (*root != 1) context.adminNeeds.push_back({t.WhereOf("root"), "a registry entry outside HKCU"});
    Text name{t.String("name").value_or(""), t.WhereOf("name")};
    CheckVariables(t.Src(), name.where, name.utf8, VariableText::Literal);

    uint8_t flags = 0;
    Text data{"", t.WhereOf("key")};
    if (std::optional<uint32_t> what = t.Named("delete", DELETE_NAMES)) {
        for (std::string_view k : {"value", "type", "only_if_absent"})
            if (t.Has(k)) t.Fail(k, "an entry that deletes writes nothing; leave out " + std::string(k));
        if (*what == DELETE_VALUE && name.utf8.empty())
            t.Fail("delete", "delete = \"value\" needs the value's name; delete = \"key\" removes the whole key");
        if (*what == DELETE_KEY && !name.utf8.empty())
            t.Fail("name",
                   "delete = \"key\" removes the whole key with everything below it: leave out name, or "
                   "write delete = \"value\" to remove only that value");
        flags = kf::REGISTRY_DELETE;
    } else {
        auto [value, number] = ReadRegistryValue(t);
        data = value;
        if (number) flags |= kf::REGISTRY_NUMBER;
        if (t.Bool("only_if_absent").value_or(false)) flags |= kf::REGISTRY_ONLY_IF_ABSENT;
    }
    Distribute(context, t, &LanguageDef::registry, [&](size_t l) {
        RegistryEntryDef d;
        d.root = *root;
        d.flags = flags;
        d.key = context.Ansi(l, key.utf8, key.where);
        d.name = context.Ansi(l, name.utf8, name.where);
        d.data = context.AnsiLimited(l, data.utf8, data.where, MAX_EXPANDED, "a value");
        d.where = {t.Line(), t.Field()};
        return d;
    });
}

void ReadTextEdit(LoadContext& context, TomlTable& t) {
    FileText file(t, "the setup program would look for it in whatever folder is current");
    file.NoteMachineFolder(context, "a text edit's file");
    Text text = Required(t, "text", VariableText::Expanded);
    int given = t.Has("at") + t.Has("after") + t.Has("append");
    if (given != 1)
        t.FailHere("a text edit writes at = OFFSET, after = \"PATTERN\" or with append = true: give " +
                   std::string(given ? "only one of them" : "one of them"));
    int32_t position = kf::EDIT_AFTER_PATTERN;
    uint8_t flags = 0;
    Text pattern{"", t.WhereOf("after")};
    if (auto at = t.Integer("at", 0, std::numeric_limits<int32_t>::max())) position = static_cast<int32_t>(*at);
    if (auto after = t.String("after")) {
        if (after->empty()) t.Fail("after", "the pattern is empty");
        pattern.utf8 = *after;
    }
    if (auto append = t.Bool("append")) {
        if (!*append) t.Fail("append", "append = false writes nowhere: give at or after instead");
        flags = kf::EDIT_APPEND;
        if (t.Bool("line_break").value_or(true)) flags |= kf::EDIT_LINE_BREAK;
    } else if (t.Has("line_break")) {
        t.Fail("line_break", "line_break goes with append = true");
    }
    Distribute(context, t, &LanguageDef::textEdits, [&](size_t l) {
        TextEditDef d;
        d.position = position;
        d.flags = flags;
        d.file = file.In(context, l);
        d.text = context.AnsiLimited(l, text.utf8, text.where, MAX_EXPANDED, "a text");
        d.pattern = context.Ansi(l, pattern.utf8, pattern.where);
        if (d.pattern.size() > kf::PATTERN_MAX)
            t.Fail("after", "a pattern of " + std::to_string(d.pattern.size()) +
                                " bytes is longer than the setup program's search can find (at most " +
                                std::to_string(kf::PATTERN_MAX) + " bytes)");
        return d;
    });
}

template <class Reader>
void ReadArray(LoadContext& context, TomlTable& root, const char* key, Reader read) {
    const toml::array* array = root.Array(key);
    if (!array) return;
    for (size_t i = 0; i < array->size(); ++i) {
        std::string field = std::string(key) + "[" + std::to_string(i + 1) + "]";
        const toml::node& node = (*array)[i];
        if (!node.is_table()) context.source.Fail(LineOf(node), field, "expected a table, found " + KindOf(node));
        TomlTable table(*node.as_table(), field, context.source);
        read(context, table);
    }
}

}  // namespace

void ReadEntries(LoadContext& context, TomlTable& root) {
    ReadArray(context, root, "ini", ReadIni);
    ReadArray(context, root, "registry", ReadRegistry);
    ReadArray(context, root, "text_edit", ReadTextEdit);
}

}  // namespace kb
