/*
 * Parses a package description and hands out its values by key, with their types checked. The
 * getters go through Get, which marks the key as asked for; an absent key comes back as nullopt or
 * null, while a wrong type throws BuildError with line and field. RejectUnknown reads those marks,
 * so it has to run after the last getter. A TomlTable holds references to the table and the
 * Source, and both must outlive it.
 */
#include "package/toml_table.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kb {

// The getters count on this not returning: right after a failed type test they use the node as
// that type.
void Source::Fail(int line, const std::string& field, const std::string& reason) const {
    throw BuildError(file.string(), line, field, reason);
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

std::string KindOf(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date and time";
    default: return "nothing";
    }
}

toml::table ParseToml(const std::filesystem::path& file) {
    std::error_code ec;
    // Asked first because some systems open a folder like a file and fail only when it is read. A
    // missing path gives false here and is reported by the open below.
    if (std::filesystem::is_directory(file, ec))
        throw BuildError(file.string(), 0, "", "is a folder; name the package description (a .toml file)");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw BuildError(file.string(), 0, "",
                         std::string("cannot open the package description: ") + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    // Only bad() counts as a read error. An empty file sets the fail state of text, not of in, and
    // parses as an empty table.
    if (in.bad()) throw BuildError(file.string(), 0, "", "cannot read the package description");
    try {
        return toml::parse(text.str(), file.string());
    } catch (const toml::parse_error& e) {
        // Turned into BuildError so that callers meet one kind of error for a file that cannot be
        // read and one that cannot be parsed.
        throw BuildError(file.string(), static_cast<int>(e.source().begin.line), "", std::string(e.description()));
    }
}

TomlTable::TomlTable(const toml::table& table, std::string field, const Source& source)
    : table_(table), field_(std::move(field)), source_(source) {}

// In the table "file[2]" the key "name" becomes "file[2].name"; a table without a field name gives
// the bare key.
std::string TomlTable::FieldOf(std::string_view key) const {
    if (field_.empty()) return std::string(key);
    return field_ + "." + std::string(key);
}

// An absent key has no line of its own, so the message points to the table.
int TomlTable::LineOf(std::string_view key) const {
    const toml::node* node = table_.get(key);
    return node ? kb::LineOf(*node) : Line();
}

void TomlTable::Fail(std::string_view key, const std::string& reason) const {
    source_.Fail(LineOf(key), FieldOf(key), reason);
}

void TomlTable::FailHere(const std::string& reason) const { source_.Fail(Line(), field_, reason); }

const toml::node* TomlTable::Get(std::string_view key) {
    // Marked even when the key is absent, which does no harm. Has() leaves no mark, so a key
    // tested only with it still counts as unknown.
    used_.emplace(key);
    return table_.get(key);
}

std::optional<std::string> TomlTable::String(std::string_view key) {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (!node->is_string()) Fail(key, "expected a string, found " + KindOf(*node));
    return node->as_string()->get();
}

std::optional<bool> TomlTable::Bool(std::string_view key) {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (!node->is_boolean()) Fail(key, "expected true or false, found " + KindOf(*node));
    return node->as_boolean()->get();
}

std::optional<int64_t> TomlTable::Integer(std::string_view key, int64_t lowest, int64_t highest) {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (!node->is_integer()) Fail(key, "expected an integer, found " + KindOf(*node));
    int64_t v = node->as_integer()->get();
    // Both bounds are allowed values: with 0 to 255, 255 passes and 256 fails.
    if (v < lowest || v > highest)
        Fail(key, std::to_string(v) + " is out of range (" + std::to_string(lowest) + " to " + std::to_string(highest) +
                      ")");
    return v;
}

// A lone string comes back as a list of one. An empty array gives an empty list, which callers can
// tell from an absent key.
std::optional<std::vector<std::string>> TomlTable::Strings(std::string_view key) {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    std::vector<std::string> out;
    if (node->is_string()) {
        out.push_back(node->as_string()->get());
        return out;
    }
    if (!node->is_array()) Fail(key, "expected a string or an array of strings, found " + KindOf(*node));
    for (const toml::node& element : *node->as_array()) {
        // Reported at the element's own line, since an array may spread over many.
        if (!element.is_string())
            source_.Fail(kb::LineOf(element), FieldOf(key), "expected strings in the array, found " + KindOf(element));
        out.push_back(element.as_string()->get());
    }
    return out;
}

std::optional<uint32_t> TomlTable::Named(std::string_view key, std::span<const NamedValue> names) {
    std::optional<std::string> name = String(key);
    if (!name) return std::nullopt;
    std::optional<uint32_t> value = ValueOf(names, *name);
    if (!value) Fail(key, "unknown value \"" + *name + "\"; expected one of " + NameList(names));
    return value;
}

// Names with the values 1 and 4 give 5; naming one twice changes nothing. An empty array gives 0,
// not nullopt.
std::optional<uint32_t> TomlTable::NamedFlags(std::string_view key, std::span<const NamedValue> names) {
    const toml::node* node = Get(key);
    if (!node) return std::nullopt;
    if (!node->is_array()) Fail(key, "expected an array of names, found " + KindOf(*node));
    uint32_t bits = 0;
    for (const toml::node& element : *node->as_array()) {
        if (!element.is_string())
            source_.Fail(kb::LineOf(element), FieldOf(key), "expected names in the array, found " + KindOf(element));
        const std::string& name = element.as_string()->get();
        std::optional<uint32_t> value = ValueOf(names, name);
        if (!value)
            source_.Fail(kb::LineOf(element), FieldOf(key),
                         "unknown name \"" + name + "\"; expected any of " + NameList(names));
        bits |= *value;
    }
    return bits;
}

// The pointer leads into the parsed table and is good only as long as that table lives.
const toml::table* TomlTable::Table(std::string_view key) {
    const toml::node* node = Get(key);
    if (!node) return nullptr;
    if (!node->is_table()) Fail(key, "expected a table, found " + KindOf(*node));
    return node->as_table();
}

const toml::array* TomlTable::Array(std::string_view key) {
    const toml::node* node = Get(key);
    if (!node) return nullptr;
    if (!node->is_array()) Fail(key, "expected an array, found " + KindOf(*node));
    return node->as_array();
}

std::optional<std::filesystem::path> TomlTable::Path(std::string_view key) {
    std::optional<std::string> text = String(key);
    if (!text) return std::nullopt;
    // Joined to the folder, an empty path would quietly name the folder itself.
    if (text->empty()) Fail(key, "the path is empty");
    // An absolute path replaces the folder in this join. Dots are resolved by text alone, without
    // touching the disk: folder "/pkg" with "../a/./b.txt" gives "/a/b.txt".
    return (source_.folder / std::filesystem::path(*text)).lexically_normal();
}

void TomlTable::RejectUnknown(std::span<const std::string_view> alsoAllowed) const {
    const toml::key* first = nullptr;
    for (auto&& [key, node] : table_) {
        if (used_.count(key.str())) continue;
        bool allowed = false;
        for (std::string_view a : alsoAllowed) allowed |= a == key.str();
        if (allowed) continue;
        // toml++ walks a table in the order of its keys' names, so the earliest position in the
        // file has to be picked out by comparing.
        if (!first || key.source().begin < first->source().begin) first = &key;
    }
    if (first)
        source_.Fail(static_cast<int>(first->source().begin.line), FieldOf(first->str()),
                     "unknown key \"" + std::string(first->str()) + "\"");
}

}  // namespace kb
