// A small ordered tree of values that `kestra inspect` fills once and then
// prints either as JSON or as indented text.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kb {

class ValueTree {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    ValueTree() = default;
    static ValueTree Bool(bool v);
    static ValueTree Number(int64_t v);
    static ValueTree Hex(uint64_t v);  // a number that text output shows in hexadecimal
    static ValueTree String(std::string v);
    static ValueTree Array();
    static ValueTree Object();
    static ValueTree Strings(const std::vector<std::string>& list);

    // Object: appends key = value (keys keep their order). Returns the value.
    ValueTree& Set(std::string key, ValueTree value);
    // Array: appends. Returns the value.
    ValueTree& Push(ValueTree value);

    Kind kind() const { return kind_; }
    bool IsScalar() const { return kind_ != Kind::Array && kind_ != Kind::Object; }

    void WriteJson(std::ostream& out, int indent = 0) const;
    void WriteText(std::ostream& out, int indent = 0) const;

private:
    Kind kind_ = Kind::Null;
    bool flag_ = false;
    bool hex_ = false;
    int64_t number_ = 0;
    std::string string_;
    // A deque, so that references returned by Set and Push stay valid.
    std::deque<std::pair<std::string, ValueTree>> members_;  // arrays leave the keys empty

    std::string ScalarText() const;
    std::string ShortLine() const;  // the scalar members, comma-separated
    void WriteTextMembers(std::ostream& out, int indent) const;
};

}  // namespace kb
