// Reading one TOML table of a package description: typed getters that name
// the line and key of every mistake, and a final check for unknown keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "base/error.h"
#include "base/names.h"

namespace kb {

// The description being read: its path (for messages) and its folder (for
// relative paths).
struct Source {
    std::filesystem::path file;
    std::filesystem::path folder;

    [[noreturn]] void Fail(int line, const std::string& field, const std::string& reason) const;
};

int LineOf(const toml::node& node);

class TomlTable {
public:
    // field: how messages name this table ("package", "file[2]" ...).
    TomlTable(const toml::table& table, std::string field, const Source& source);

    const std::string& Field() const { return field_; }
    std::string FieldOf(std::string_view key) const;
    int Line() const { return kb::LineOf(table_); }
    int LineOf(std::string_view key) const;
    Where WhereOf(std::string_view key) const { return {LineOf(key), FieldOf(key)}; }
    const Source& Src() const { return source_; }
    const toml::table& Raw() const { return table_; }

    bool Has(std::string_view key) const { return table_.contains(key); }
    // Any value; marks the key as known.
    const toml::node* Get(std::string_view key);

    std::optional<std::string> String(std::string_view key);
    std::optional<bool> Bool(std::string_view key);
    std::optional<int64_t> Integer(std::string_view key, int64_t lowest, int64_t highest);
    // A string, or an array of strings.
    std::optional<std::vector<std::string>> Strings(std::string_view key);
    // A name of the table (or, with numbers, also a number in range).
    std::optional<uint32_t> Named(std::string_view key, std::span<const NamedValue> names);
    // An array of names, OR-ed together.
    std::optional<uint32_t> NamedFlags(std::string_view key, std::span<const NamedValue> names);
    const toml::table* Table(std::string_view key);
    const toml::array* Array(std::string_view key);
    // A path relative to the description's folder.
    std::optional<std::filesystem::path> Path(std::string_view key);

    // Throws for the first key (in file order) that no getter asked for.
    void RejectUnknown(std::span<const std::string_view> alsoAllowed = {}) const;

    [[noreturn]] void Fail(std::string_view key, const std::string& reason) const;
    [[noreturn]] void FailHere(const std::string& reason) const;

private:
    const toml::table& table_;
    std::string field_;
    const Source& source_;
    std::set<std::string, std::less<>> used_;
};

// "a string", "an integer" ...: the kind of a value, for messages.
std::string KindOf(const toml::node& node);

// A TOML file as a table; throws BuildError with the parser's line.
toml::table ParseToml(const std::filesystem::path& file);

}  // namespace kb
