// Printing a ValueTree: JSON for programs, indented "key: value" text for people.
#include "readback/value_tree.h"

#include <cstdio>

#include "base/names.h"

namespace kb {

ValueTree ValueTree::Bool(bool v) {
    ValueTree d;
    d.kind_ = Kind::Bool;
    d.flag_ = v;
    return d;
}

ValueTree ValueTree::Number(int64_t v) {
    ValueTree d;
    d.kind_ = Kind::Number;
    d.number_ = v;
    return d;
}

// A Number with a mark on it: only the text output shows it in hex, while JSON, which has no hex
// literals, gets the decimal value.
ValueTree ValueTree::Hex(uint64_t v) {
    ValueTree d = Number(static_cast<int64_t>(v));
    d.hex_ = true;
    return d;
}

ValueTree ValueTree::String(std::string v) {
    ValueTree d;
    d.kind_ = Kind::String;
    d.string_ = std::move(v);
    return d;
}

ValueTree ValueTree::Array() {
    ValueTree d;
    d.kind_ = Kind::Array;
    return d;
}

ValueTree ValueTree::Object() {
    ValueTree d;
    d.kind_ = Kind::Object;
    return d;
}

ValueTree ValueTree::Strings(const std::vector<std::string>& list) {
    ValueTree d = Array();
    for (const std::string& s : list) d.Push(String(s));
    return d;
}

// Appends without looking for an equal key, so setting a key twice prints it twice, and members
// print in the order they were set. The reference is to the element inside members_; finish with
// it before adding a sibling, as the callers here do.
ValueTree& ValueTree::Set(std::string key, ValueTree value) {
    members_.emplace_back(std::move(key), std::move(value));
    return members_.back().second;
}

// Array elements share members_ with object members and have an empty key, which the writers do
// not print for arrays.
ValueTree& ValueTree::Push(ValueTree value) {
    members_.emplace_back(std::string(), std::move(value));
    return members_.back().second;
}

namespace {

void JsonString(std::ostream& out, const std::string& s) {
    out << '"';
    // Unsigned, so that UTF-8 bytes from 0x80 up pass through as they are. As signed chars they
    // would be negative and fall under the 0x20 test.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out << "\\\""; break;
        case '\\': out << "\\\\"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '\t': out << "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out << escape;
            } else {
                out << c;
            }
        }
    }
    out << '"';
}

std::string Indent(int n) { return std::string(static_cast<size_t>(n) * 2, ' '); }

// Text output shows control characters of texts as escapes, one text a line.
std::string Visible(const std::string& s) {
    // A backslash in the text stays single, so paths read as stored, but a real line break and a
    // literal \n look the same.
    std::string out;
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

}  // namespace

std::string ValueTree::ScalarText() const {
    switch (kind_) {
    case Kind::Bool: return flag_ ? "yes" : "no";
    case Kind::Number: return hex_ ? kb::Hex(static_cast<uint64_t>(number_)) : std::to_string(number_);
    // An empty text prints as a pair of quotes, so no scalar prints as nothing; ShortLine depends
    // on that to tell its first item.
    case Kind::String: return string_.empty() ? "\"\"" : Visible(string_);
    case Kind::Null: return "none";
    default: return "-";
    }
}

// indent is the level of this node. The opening bracket follows the key on its line, so only the
// members and the closing bracket are indented here.
void ValueTree::WriteJson(std::ostream& out, int indent) const {
    switch (kind_) {
    case Kind::Null: out << "null"; return;
    case Kind::Bool: out << (flag_ ? "true" : "false"); return;
    case Kind::Number: out << number_; return;
    case Kind::String: JsonString(out, string_); return;
    case Kind::Array:
    case Kind::Object: break;
    }
    bool object = kind_ == Kind::Object;
    if (members_.empty()) {
        out << (object ? "{}" : "[]");
        return;
    }
    out << (object ? "{\n" : "[\n");
    for (size_t i = 0; i < members_.size(); ++i) {
        out << Indent(indent + 1);
        if (object) {
            JsonString(out, members_[i].first);
            out << ": ";
        }
        members_[i].second.WriteJson(out, indent + 1);
        out << (i + 1 < members_.size() ? ",\n" : "\n");
    }
    out << Indent(indent) << (object ? "}" : "]");
    // Only the outermost container ends its own line; a nested one leaves that to its parent,
    // which first decides on the comma.
    if (indent == 0) out << "\n";
}

std::string ValueTree::ShortLine() const {
    std::string line;
    for (const auto& m : members_) line += (line.empty() ? "" : ", ") + m.second.ScalarText();
    return line;
}

// Short lists, and objects of scalars inside lists, print on one line;
// everything else nests.
void ValueTree::WriteTextMembers(std::ostream& out, int indent) const {
    for (const auto& [key, value] : members_) {
        std::string lead = Indent(indent) + (kind_ == Kind::Array ? "- " : key + ": ");
        if (value.IsScalar()) {
            out << lead << value.ScalarText() << "\n";
            continue;
        }
        // True only for a container that has members, all of them scalars.
        bool flat = !value.members_.empty();
        for (const auto& m : value.members_) flat = flat && m.second.IsScalar();
        if (value.members_.empty()) {
            // The tests go from narrow to general. A short list of flags prints as "flags: shared,
            // font", and an object in an array as "- width: 640  height: 480". An object directly
            // inside an object nests even when it is flat, as does a list in an object whose line
            // would pass 100 characters.
            out << lead << "(none)\n";
        } else if (flat && value.kind_ == Kind::Array && value.ShortLine().size() <= 100) {
            out << lead << value.ShortLine() << "\n";
        } else if (flat && kind_ == Kind::Array) {
            std::string line;
            for (const auto& m : value.members_)
                line += (line.empty() ? "" : "  ") + m.first + ": " + m.second.ScalarText();
            out << lead << line << "\n";
        } else {
            out << Indent(indent) << (kind_ == Kind::Array ? "-" : key + ":") << "\n";
            value.WriteTextMembers(out, indent + 1);
        }
    }
}

void ValueTree::WriteText(std::ostream& out, int indent) const {
    // WriteTextMembers prints only what a node contains, so a lone scalar has to be written here.
    if (IsScalar()) {
        out << Indent(indent) << ScalarText() << "\n";
        return;
    }
    WriteTextMembers(out, indent);
}

}  // namespace kb
